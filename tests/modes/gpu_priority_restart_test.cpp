// A desktop killed while its governor holds a game at GPU priority High: the journal
// is all the next desktop needs. Its start puts the class found back before the first
// tick, which then raises the game again under a fresh journal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <signal.h>

#include "games/games_context.h"
#include "games/gpu_priority/gpu_priority_journal.h"
#include "games/library/game_library.h"
#include "games/policy/policy_store.h"
#include "json/json.h"
#include "modes/desktop_process.h"
#include "platform/sim/sim_host.h"
#include "storage/atomic_writer.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using namespace std::chrono_literals;

// Looked at every 50 ms until `bound` has passed: a real desktop ticks every 2 s.
template <class F>
bool within(std::chrono::seconds bound, F done) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < give_up) {
    if (done()) return true;
    usleep(50'000);
  }
  return done();
}

TEST(GpuPriorityRestartTest, AKilledDesktopsHighClassIsPutBackAtTheNextStartAndAppliedAgain) {
  const std::string root = testing::make_scratch_folder("gpr");
  std::uint32_t pid = 0;
  std::string journal;
  {
    auto host = platform::sim::SimHost::open({.root = root});
    ASSERT_TRUE(host);
    auto& p = (*host)->platform();
    storage::AtomicWriter writer(p.files, p.directories, p.random);
    games::GamesProcessState state;
    auto context = games::games_context(p, writer, state);
    ASSERT_TRUE(games::save_game_library(context, {{"g1", "Game", "C:\\Games\\g1\\g1.exe", "g1", false}}));
    auto policy = games::default_runtime_policy(context, "g1");
    policy.gpu_priority = "high";
    ASSERT_TRUE(games::save_game_policy(context, policy));
    platform::sim::SimProcess game;
    game.exe_name = "g1.exe";
    game.image_path = "C:\\Games\\g1\\g1.exe";
    game.creation_filetime = p.clock.precise_filetime();
    game.session_id = (*host)->machine().self_entry()->session_id;
    game.gpu_priority = 2;
    pid = (*host)->machine().start_process(game);
    journal = (*host)->appdata_folder() + "/Brumel/" + std::string(games::gpu_priority::kGpuJournalFolder) + "/g1-" +
              std::to_string(pid) + "-" + std::to_string(game.creation_filetime) + ".json";
  }
  auto gpu_class = [&] {
    for (const auto& p : testing::read_machine(root).processes)
      if (p.pid == pid) return p.gpu_priority;
    return -1;
  };
  auto journalled = [&]() -> std::optional<games::gpu_priority::GpuPriorityJournal> {
    if (!testing::host_file_exists(journal)) return std::nullopt;
    auto read = json::decode_text<games::gpu_priority::GpuPriorityJournal>(testing::read_host_file(journal));
    if (!read) return std::nullopt;
    return *read;
  };

  std::uint64_t first_saved_at = 0;
  {
    testing::DesktopProcess app(root);
    ASSERT_TRUE(app.started()) << app.stderr_text();
    ASSERT_TRUE(within(60s, [&] { return gpu_class() == 4 && journalled(); })) << app.stderr_text();
    first_saved_at = journalled()->saved_at;
    app.send_signal(SIGKILL);
    ASSERT_TRUE(app.wait_for_exit(10s));
  }
  ASSERT_EQ(gpu_class(), 4) << "nobody put it back";
  ASSERT_EQ(journalled()->original_priority, 2u);

  testing::DesktopProcess again(root);
  ASSERT_TRUE(again.started()) << again.stderr_text();
  // Without the start's replay the first tick would find High in place: "already_target",
  // and no new journal.
  std::string status;
  ASSERT_TRUE(within(60s, [&] {
    status = again.invoke("resident_status");
    return status.find(R"("gpu_priority_phase":"applied")") != std::string::npos;
  })) << status;
  const auto fresh = journalled();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->original_priority, 2u);
  EXPECT_GE(fresh->saved_at, first_saved_at);
  EXPECT_EQ(gpu_class(), 4);
  again.send_signal(SIGTERM);
  (void)again.wait_for_exit(20s);
  if (!::testing::Test::HasFailure()) testing::remove_tree(root);
}

}  // namespace
}  // namespace kova
