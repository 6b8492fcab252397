// The desktop's governor thread with a hard-affinity library game running: the
// resident status shows the processors it moved to, and the machine has that thread
// there, off the game's plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "games/games_context.h"
#include "games/library/game_library.h"
#include "games/policy/policy_store.h"
#include "json/json.h"
#include "modes/desktop_process.h"
#include "platform/sim/sim_host.h"
#include "storage/atomic_writer.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using platform::sim::SimHost;

// Runs in two stages over one machine folder: the block stores the library, policy and running
// game through a simulated host, then a real desktop process starts on the same root. The plan and
// the game's pid are declared outside the block because the checks need them after the host is
// gone.
TEST(WorkerCpuDesktopTest, TheResidentStatusShowsWhereTheGovernorThreadRuns) {
  const std::string root = testing::make_scratch_folder("wcd");
  std::vector<std::uint32_t> plan;
  std::uint32_t game_pid = 0;
  {
    auto host = SimHost::open({.root = root});
    ASSERT_TRUE(host);
    auto& p = (*host)->platform();
    storage::AtomicWriter writer(p.files, p.directories, p.random);
    games::GamesProcessState state;
    auto context = games::games_context(p, writer, state);
    ASSERT_TRUE(games::save_game_library(context, {{"g1", "Game", "C:\\Games\\g1\\g1.exe", "g1", false}}));
    auto policy = games::save_game_policy(context, games::default_runtime_policy(context, "g1"));
    ASSERT_TRUE(policy);
    // The rest only means something for a hard-affinity game, so a default policy with another
    // mode stops the test here.
    ASSERT_EQ(policy->core_schedule_mode, "affinity");
    plan = policy->cpu_set_ids;
    platform::sim::SimProcess game;
    game.exe_name = "g1.exe";
    // Same path as the library entry saved above, which ties this process to game g1.
    game.image_path = "C:\\Games\\g1\\g1.exe";
    game.creation_filetime = p.clock.precise_filetime();
    game.session_id = (*host)->machine().self_entry()->session_id;
    game_pid = (*host)->machine().start_process(game);
  }
  ASSERT_FALSE(plan.empty());

  testing::DesktopProcess app(root);
  ASSERT_TRUE(app.started()) << app.stderr_text();
  json::Value worker;
  // The first pass ticks at once; a loaded machine may take a while to get there.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Running out of time is not a failure in itself: the loop just ends, and the last answer stays
  // in `worker` for the checks below to judge and print.
  while (std::chrono::steady_clock::now() < give_up) {
    const std::string answer = app.invoke("resident_status");
    ASSERT_TRUE(answer.starts_with("200 ")) << answer;
    auto status = json::parse(answer.substr(4));
    ASSERT_TRUE(status) << answer;
    worker = *status->find("worker_cpu");
    if (worker.find("cpu_set_ids")->as_array() && !worker.find("cpu_set_ids")->as_array()->empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(worker.find("error")->is_null()) << json::write_compact(worker);
  std::vector<std::uint32_t> ids;
  std::uint64_t mask = 0;
  for (const json::Value& id : *worker.find("cpu_set_ids")->as_array()) ids.push_back(static_cast<std::uint32_t>(*id.as_u64()));
  // Builds an affinity mask with one bit per logical index: indices 2 and 3 give 4 + 8 = 12.
  for (const json::Value& index : *worker.find("logical_cpu_indices")->as_array()) mask |= std::uint64_t{1} << *index.as_u64();
  ASSERT_FALSE(ids.empty()) << json::write_compact(worker);
  EXPECT_LE(ids.size(), 2u);
  for (std::uint32_t id : ids) EXPECT_EQ(std::ranges::find(plan, id), plan.end()) << id << " is the game's";

  // One thread of the desktop (not of the game) runs on exactly those processors.
  int pinned_threads = 0;
  // Read from the machine, not from the desktop's answer, so a status that merely claims the move
  // fails here. The mask must match exactly; a thread allowed on more processors is not counted.
  for (const auto& process : testing::read_machine(root).processes) {
    if (process.pid == game_pid) continue;
    for (const auto& thread : process.threads)
      if (thread.group_affinity && *thread.group_affinity == platform::sim::SimGroupAffinity{0, mask}) ++pinned_threads;
  }
  EXPECT_EQ(pinned_threads, 1);
  // After a failure the folder stays for inspection.
  if (!::testing::Test::HasFailure()) testing::remove_tree(root);
}

}  // namespace
}  // namespace kova
