#pragma once
// A fresh simulated machine seeded from one of the machine profiles under
// tests/fixtures/machines (or the default gaming PC), for tests about what differs
// between machines.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/sim_test.h"

namespace kova::testing {

inline std::string platform_test_path(const std::string& relative) {
  return (std::filesystem::path(__FILE__).parent_path() / relative).string();
}

// Compares `actual` with the golden file, rewriting it under KOVA_UPDATE_GOLDEN=1.
inline void expect_golden(const std::string& name, const std::string& actual) {
  const std::string path = platform_test_path("golden/" + name);
  if (std::getenv("KOVA_UPDATE_GOLDEN")) write_host_file(path, actual);
  EXPECT_EQ(actual, read_host_file(path)) << name;
}

class ProfileMachineTest : public SimTest {
 protected:
  // Starts the machine afresh from the fixture `file` ("" keeps the default PC).
  void use_profile(const std::string& file) {
    std::optional<platform::sim::MachineState> seed;
    if (!file.empty()) {
      auto decoded = platform::sim::decode_machine_state(
          read_host_file(platform_test_path("../../fixtures/machines/" + file)));
      ASSERT_TRUE(decoded) << file << ": " << decoded.error().message;
      seed = std::move(*decoded);
    }
    host_.reset();
    remove_tree(root_);
    root_ = make_scratch_folder(file.empty() ? "default" : file);
    platform::sim::SimHostOptions options;
    options.root = root_;
    options.clock = &clock_;
    options.seed = std::move(seed);
    auto host = platform::sim::SimHost::open(std::move(options));
    ASSERT_TRUE(host) << host.error().message;
    host_ = std::move(*host);
    (void)host_->machine().self_pid();
  }
};

}  // namespace kova::testing
