#pragma once
// A simulated machine whose executable lives in the test's own folder (the legacy
// library sits beside it), with the games' context as the desktop builds it.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "games/games_context.h"
#include "games/library/game_library.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "support/sim_test.h"

namespace kova::testing {

// Working sets, caches and memory limits in the tests are whole MiB.
inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

class GamesTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    set_uniform_topology(16);
    reopen();
  }
  void TearDown() override {
    context_.reset();
    writer_.reset();
    SimTest::TearDown();
  }
  // The process starts again on the same machine.
  void reopen() {
    context_.reset();
    writer_.reset();
    host_.reset();
    platform::sim::SimHostOptions options;
    options.root = root_;
    options.clock = &clock_;
    options.executable = executable();
    auto host = platform::sim::SimHost::open(std::move(options));
    ASSERT_TRUE(host) << host.error().message;
    host_ = std::move(*host);
    (void)host_->machine().self_pid();
    writer_ = std::make_unique<storage::AtomicWriter>(platform().files, platform().directories, platform().random);
    context_ = std::make_unique<games::GamesContext>(
        games::GamesContext{platform(), *writer_, state_, [this] { return topology(); }, games::no_thread_analysis});
  }

  // The topology the store sees; tests replace it.
  virtual Result<games::CpuSetTopology> topology() {
    if (topology_error_) return fail(*topology_error_);
    return topology_;
  }
  void set_uniform_topology(std::uint32_t count, std::uint32_t first_id = 256) {
    topology_ = {};
    for (std::uint32_t i = 0; i < count; ++i) {
      topology_.cpu_sets.push_back({.id = first_id + i, .logical_processor_index = static_cast<std::uint8_t>(i),
                                    .core_index = static_cast<std::uint8_t>(i / 2)});
    }
    topology_.efficiency_classes = {0};
  }

  std::string executable() const { return root_ + "/program/kova.exe"; }
  // Beside the program's own file, as the machine names it.
  std::string legacy_library() {
    return *platform::paths::parent(*platform().children.current_executable()) + "\\game_library.json";
  }
  // The machine path of `name` ("folder/file.json") in the program's data folder.
  std::string data_file(const std::string& name) {
    std::string relative = name;
    std::ranges::replace(relative, '/', platform::paths::kSeparator);
    const auto appdata = platform().environment.known_folder(platform::KnownFolder::RoamingAppData);
    return platform::paths::join(platform::paths::join(*appdata, storage::kDataFolderName), relative);
  }

  games::GamesContext& context() { return *context_; }

  static games::GameEntry game(const std::string& id, const std::string& path = "") {
    const std::string exe = path.empty() ? "C:\\Games\\" + id + "\\" + id + ".exe" : path;
    return {id, "Game " + id, exe, id, false};
  }

  games::GamesProcessState state_;
  std::unique_ptr<storage::AtomicWriter> writer_;
  std::unique_ptr<games::GamesContext> context_;
  games::CpuSetTopology topology_;
  std::optional<std::string> topology_error_;
};

}  // namespace kova::testing
