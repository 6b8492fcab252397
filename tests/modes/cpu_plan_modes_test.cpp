// The desktop process and the game CPU plan: a probe journal a cut-short probe left
// is settled at the next start, and runtime_probe proves the saved plan on the game
// and both round trips on a child, leaving the game as it was.
#include <gtest/gtest.h>

#include <filesystem>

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

TEST(CpuPlanModesTest, TheDesktopSettlesALeftJournalAndAnswersTheCpuProbes) {
  const std::string root = testing::make_scratch_folder("cpm");
  std::uint32_t pid = 0;
  std::string journal;
  {
    auto host = SimHost::open({.root = root});
    ASSERT_TRUE(host);
    auto& p = (*host)->platform();
    storage::AtomicWriter writer(p.files, p.directories, p.random);
    games::GamesProcessState state;
    auto context = games::games_context(p, writer, state);
    ASSERT_TRUE(games::save_game_library(context, {{"g1", "Game", "C:\\Games\\g1\\g1.exe", "g1", false}}));
    auto policy = games::default_runtime_policy(context, "g1");
    policy.core_schedule_mode = "affinity";
    policy.cpu_set_ids = {256, 257, 258, 259};
    // Disabled, so the desktop's governor leaves the game alone: what the test sees is
    // the probes' own change and restore.
    policy.enabled = false;
    ASSERT_TRUE(games::save_game_policy(context, policy));
    platform::sim::SimProcess game;
    game.exe_name = "g1.exe";
    game.image_path = "C:\\Games\\g1\\g1.exe";
    game.creation_filetime = p.clock.precise_filetime();
    game.session_id = (*host)->machine().self_entry()->session_id;
    game.affinity_mask = 0x3;  // where the cut-short probe left it
    pid = (*host)->machine().start_process(game);
    journal = (*host)->appdata_folder() + "/Brumel/runtime-probe-journal/g1-" + std::to_string(pid) +
              "-hard_affinity.json";
    std::filesystem::create_directories(std::filesystem::path(journal).parent_path());
    testing::write_host_file(journal, R"({"schema":1,"game_id":"g1","pid":)" + std::to_string(pid) +
                                          R"(,"creation_time":)" + std::to_string(game.creation_filetime) +
                                          R"(,"capability":"hard_affinity","original":{"kind":"hard_affinity","mask":65535},"saved_at":1})");
  }
  auto mask = [&] {
    const auto s = testing::read_machine(root);
    for (const auto& p : s.processes)
      if (p.pid == pid) return p.affinity_mask.value_or(0xFFFF);
    return std::uint64_t{0};
  };

  testing::DesktopProcess app(root);
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(testing::eventually([&] { return app.invoke("startup_recovery_status") == "200 1"; }))
      << app.stderr_seen();
  EXPECT_FALSE(testing::host_file_exists(journal));
  EXPECT_EQ(mask(), 0xFFFFu);

  for (const char* request : {R"({"capability":"game_cpu_scheduling","game_id":"g1"})",
                              R"({"capability":"cpu_sets_round_trip"})", R"({"capability":"hard_affinity_round_trip"})"}) {
    const std::string answer = app.invoke("runtime_probe", R"({"req":)" + std::string(request) + "}");
    ASSERT_TRUE(answer.starts_with("200 ")) << request << " " << answer;
    auto parsed = json::parse(answer.substr(4));
    ASSERT_TRUE(parsed) << answer;
    EXPECT_EQ(parsed->find("report")->find("supported")->as_bool(), true) << answer;
  }
  EXPECT_EQ(mask(), 0xFFFFu);
  EXPECT_FALSE(testing::host_file_exists(journal));
  testing::remove_tree(root);
}

}  // namespace
}  // namespace kova
