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
  // A game with one thread per load (% of one logical processor).
  std::uint32_t start_game(std::vector<double> loads, platform::sim::SimWorkingSet working_set = {}) {
    platform::sim::SimProcess game{.exe_name = "game.exe", .image_path = "C:\\Games\\game.exe"};
    for (double load : loads) game.threads.push_back(platform::sim::SimThread{.workload = {.load = load}});
    game.working_set = working_set;
    return machine().start_process(std::move(game));
  }
  std::vector<std::uint32_t> tids_of(std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) {
      std::vector<std::uint32_t> out;
      for (const auto& p : s.processes)
        if (p.pid == pid)
          for (const auto& t : p.threads) out.push_back(t.tid);
      return out;
    });
  }
  platform::ProcessHandle open(std::uint32_t pid, std::uint32_t access = platform::kProcessAllAccess) {
    auto h = platform().processes.open_process(pid, access);
    EXPECT_TRUE(h);
    return h.value_or(platform::ProcessHandle{});
  }
  platform::ThreadHandle open_thread(std::uint32_t tid) {
    auto h = platform().processes.open_thread(tid, platform::kThreadAllAccess);
    EXPECT_TRUE(h);
    return h.value_or(platform::ThreadHandle{});
  }
  // Enables (or disables) a privilege the program's token holds.
  void set_privilege(const char* name, bool enabled) {
    auto token = platform().security.open_current_process_token(platform::kTokenAdjustPrivileges | platform::kTokenQuery);
    ASSERT_TRUE(token);
    auto luid = platform().security.lookup_privilege_value(name);
    ASSERT_TRUE(luid);
    auto adjusted = platform().security.adjust_token_privileges(
        *token, {platform::PrivilegeState{*luid, enabled ? platform::kPrivilegeEnabled : 0u}}, 1);
    ASSERT_TRUE(adjusted);
    ASSERT_EQ(adjusted->last_error, 0u) << name;
    ASSERT_TRUE(platform().security.close_token(*token));
  }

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
