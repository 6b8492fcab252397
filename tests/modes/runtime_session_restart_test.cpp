// A governor stand-in killed while a game runs: its open session and its game memory
// priority journal are settled by the next start's recovery, in a new process.
#include <gtest/gtest.h>

#include <filesystem>

#include "games/games_context.h"
#include "games/library/game_library.h"
#include "games/runtime/game_memory_priority_kind.h"
#include "games/runtime/session_log.h"
#include "json/json.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/sim_host.h"
#include "storage/atomic_writer.h"
#include "modes/runtime_drive_run.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using platform::sim::SimHost;

// Takes one machine folder through three stages: a block that saves the game to the library and
// starts its process, a drive that dies inside its last step, and a drive that only recovers. The
// stages share the files under root, and the block hands out just the pid, the creation time and
// the data folder. The first script and the checked paths are built from these values.
TEST(RuntimeSessionRestartTest, AKilledRunsSessionIsInterruptedAndItsMemoryLevelPutBack) {
  const std::string root = testing::make_scratch_folder("rsr");
  std::uint32_t pid = 0;
  std::uint64_t created = 0;
  std::string data;
  {
    auto host = SimHost::open({.root = root});
    ASSERT_TRUE(host);
    auto& p = (*host)->platform();
    storage::AtomicWriter writer(p.files, p.directories, p.random);
    games::GamesProcessState state;
    auto context = games::games_context(p, writer, state);
    ASSERT_TRUE(games::save_game_library(context, {{"g1", "Game", "C:\\Games\\g1\\g1.exe", "g1", false}}));
    platform::sim::SimProcess game;
    game.exe_name = "g1.exe";
    game.image_path = "C:\\Games\\g1\\g1.exe";
    game.creation_filetime = p.clock.precise_filetime();
    // Differs from the script's target level of 2, so a restored level can be told from one still
    // lowered.
    game.memory_priority = 5;
    pid = (*host)->machine().start_process(game);
    created = game.creation_filetime;
    data = (*host)->appdata_folder() + "/Brumel/";
  }
  auto drive = [&](const std::string& script) { return testing::run_runtime_drive(root, script); };
  // Reads the machine afresh on each call. A process that is no longer listed gives 0, which
  // matches neither 2 nor 5 and so fails the check.
  auto level = [&] {
    for (const auto& p : testing::read_machine(root).processes)
      if (p.pid == pid) return p.memory_priority;
    return 0u;
  };
  // Bare fields without braces, so that the script can set them inside larger objects. Pid 8 and
  // time 9 would give the journal name g1-8-9.json.
  const std::string ids = R"("game_id":"g1","pid":)" + std::to_string(pid) + R"(,"creation_time":)" + std::to_string(created);
  const std::string journal = data + std::string(games::runtime::kGameMemoryJournalFolder) + "/g1-" +
                              std::to_string(pid) + "-" + std::to_string(created) + ".json";

  // The release of the game's level needs a process list: the run dies there.
  const auto [killed, nothing] = drive(
      R"([{"op":"recover"},{"op":"tick","targets":{"game_memory_priority":[{)" + ids +
      R"(,"process_name":"g1.exe","target_level":2}]},"sessions":[{)" + ids +
      R"(,"game_name":"Game","process_name":"g1.exe"}]},)"
      R"({"op":"sim","request":{"op":"fault","spec":"crash:CreateToolhelp32Snapshot"}},)"
      R"({"op":"tick","targets":{"game_memory_priority":[]}}])");
  ASSERT_EQ(killed, platform::sim::kCrashExitCode);
  // The fault is set after the first tick, so the lowered level and its journal must both have
  // outlived the crash. Without these two checks, a 5 later on would prove nothing about recovery.
  ASSERT_EQ(level(), 2u);
  ASSERT_TRUE(testing::host_file_exists(journal));

  // With no tick in this script, the level can only come back through recovery.
  const auto [code, answers] = drive(R"([{"op":"recover"}])");
  ASSERT_EQ(code, 0) << json::write_compact(answers);
  const json::Value* errors = answers.at(0)->find("errors");
  EXPECT_TRUE(errors->find("sessions")->is_null()) << json::write_compact(*errors);
  EXPECT_TRUE(errors->find("game_memory_priority")->is_null()) << json::write_compact(*errors);
  EXPECT_EQ(level(), 5u);
  EXPECT_FALSE(testing::host_file_exists(journal));
  // Counted because an empty folder would skip the loop and its checks.
  std::size_t interrupted = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data + std::string(games::runtime::kSessionFolder))) {
    auto record = json::decode_text<games::runtime::SessionRecord>(testing::read_host_file(entry.path().string()));
    ASSERT_TRUE(record) << entry.path();
    EXPECT_EQ(record->state, "interrupted");
    EXPECT_EQ(record->pid, pid);
    interrupted += 1;
  }
  EXPECT_EQ(interrupted, 1u);
  if (!::testing::Test::HasFailure()) testing::remove_tree(root);
}

}  // namespace
}  // namespace kova
