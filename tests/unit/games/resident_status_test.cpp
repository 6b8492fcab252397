// The resident status: its initial value, its JSON form and which differences count
// as a change the front end must hear about.
#include "games/resident/resident_status.h"

#include <gtest/gtest.h>

#include <functional>

#include "games/resident/resident_state.h"

namespace kova::games::resident {
namespace {

// Builds the same status afresh on each call, so a test can edit one copy and compare it with an
// untouched one.
ResidentStatus one_game_running() {
  ResidentStatus s = new_resident_status();
  s.monitoring = true;
  RuntimeSessionStatus game;
  game.id = "a1";
  game.name = "Alpha";
  game.process_name = "alpha";
  game.pid = 4100;
  game.cpu_schedule_phase = "applied";
  // Filled so that a row below can shorten it and show that the confirmed plan takes part in the
  // comparison.
  game.confirmed_plan_cpu_set_ids = {258, 259};
  s.running_games.push_back(game);
  s.game_process_ids = {4100};
  s.last_scan_unix_ms = 1'000;
  return s;
}

TEST(ResidentStatusTest, OnlyWhatTheUserSeesCountsAsAChange) {
  struct Case {
    const char* name;
    std::function<void(ResidentStatus&)> edit;
    bool changed;
  };
  // Each edit makes one difference. The scan's own bookkeeping (time, duration, interval and the
  // pid list) does not count; otherwise the scan time alone would make nearly every tick a change.
  // The confirmed plan does count, although a session's JSON leaves it out.
  const std::vector<Case> cases = {
      {"scan time", [](ResidentStatus& s) { s.last_scan_unix_ms += 2'000; }, false},
      {"tick duration", [](ResidentStatus& s) { s.last_tick_duration_ms = 31; }, false},
      {"scan interval", [](ResidentStatus& s) { s.scan_interval_ms = 1; }, false},
      {"game pids", [](ResidentStatus& s) { s.game_process_ids.push_back(4101); }, false},
      {"monitoring", [](ResidentStatus& s) { s.monitoring = false; }, true},
      {"a knob's phase", [](ResidentStatus& s) { s.running_games[0].io_priority_phase = "applied"; }, true},
      {"a knob's error", [](ResidentStatus& s) { s.running_games[0].gpu_priority_error = "拒绝访问"; }, true},
      {"the confirmed plan", [](ResidentStatus& s) { s.running_games[0].confirmed_plan_cpu_set_ids = {258}; }, true},
      {"a game ended", [](ResidentStatus& s) { s.running_games.clear(); }, true},
      {"library error", [](ResidentStatus& s) { s.library_error = "游戏库损坏"; }, true},
      {"session error", [](ResidentStatus& s) { s.session_error = "会话记录失败"; }, true},
      {"scan error", [](ResidentStatus& s) { s.scan_error = "读取进程快照失败"; }, true},
      {"release error", [](ResidentStatus& s) { s.release_error = "进程优先级释放失败"; }, true},
      {"background", [](ResidentStatus& s) { s.background.insert("active_instances", 2u); }, true},
      {"governor shadow", [](ResidentStatus& s) { s.governor_shadow.insert("phase", "warming"); }, true},
      {"process lasso", [](ResidentStatus& s) { s.process_lasso.insert("detected", true); }, true},
      {"worker cpu", [](ResidentStatus& s) { s.worker_cpu.insert("error", "线程不可用"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResidentStatus next = one_game_running();
    c.edit(next);
    // Tests the comparison by itself first; the lines below check that replace_status gives the
    // same answer for the same pair.
    EXPECT_EQ(resident_status_changed(one_game_running(), next), c.changed);
    // A new state for each row, seeded with the unedited status, so that the second replace_status
    // sees just the row's edit.
    ResidentState state;
    (void)state.replace_status(one_game_running());
    EXPECT_EQ(state.replace_status(next), c.changed);
    // A difference that does not count is still stored, so a reader gets the latest scan time and
    // duration even when no change was reported.
    EXPECT_EQ(json::to_compact(state.status()), json::to_compact(next)) << "stored either way";
  }
}

TEST(ResidentStatusTest, TheInitialStatusAndItsJsonForm) {
  const auto value = json::encode(new_resident_status());
  std::vector<std::string> keys;
  for (const auto& m : *value.as_object()) keys.push_back(m.key);
  // Compared as an ordered list, so moving a field fails as well as adding or dropping one.
  // game_process_ids belongs to the status but is not written to JSON.
  EXPECT_EQ(keys, (std::vector<std::string>{"monitoring", "running_games", "last_scan_unix_ms", "scan_interval_ms",
                                            "last_tick_duration_ms", "background", "governor_shadow", "library_error",
                                            "session_error", "scan_error", "release_error", "process_lasso",
                                            "worker_cpu"}));
  // Pins the exact text up to the start of background, including the default scan interval of 2000
  // ms.
  EXPECT_TRUE(json::write_compact(value).starts_with(
      R"({"monitoring":false,"running_games":[],"last_scan_unix_ms":0,"scan_interval_ms":2000,)"
      R"("last_tick_duration_ms":0,"background":{)"));
  const auto& shadow = *value.find("governor_shadow");
  EXPECT_EQ(*shadow.find("phase"), json::Value("idle"));
  EXPECT_EQ(*shadow.find("auto_hot_frames_required"), json::Value(5u));
  EXPECT_TRUE(shadow.find("persist_error")->is_null());
  // An error that is not set keeps its key and is written as null, so the set of keys stays the
  // same with or without errors.
  EXPECT_TRUE(value.find("library_error")->is_null());
  EXPECT_EQ(json::write_compact(*value.find("worker_cpu")), R"({"cpu_set_ids":[],"logical_cpu_indices":[],"error":null})");
  EXPECT_EQ(json::write_compact(*value.find("process_lasso")), R"({"detected":false,"closeable":false,"components":[]})");
  EXPECT_EQ(value.find("background")->size(), 17u);

  // A session writes its fields in their order and keeps the confirmed plan to itself.
  const auto game = json::encode(one_game_running().running_games[0]);
  // A field added to the written session changes this count. Together with the first and last key
  // it guards the layout without listing all 42 names.
  EXPECT_EQ(game.size(), 42u);
  EXPECT_EQ(game.as_object()->front().key, "id");
  EXPECT_EQ(game.as_object()->back().key, "game_memory_priority_error");
  // The key itself is missing here, unlike policy_revision below, which is present and holds null.
  EXPECT_FALSE(game.find("confirmed_plan_cpu_set_ids"));
  // one_game_running sets the CPU schedule phase and leaves this one alone, so this is the default
  // phase of a new session.
  EXPECT_EQ(*game.find("game_memory_priority_phase"), json::Value("disabled"));
  EXPECT_TRUE(game.find("policy_revision")->is_null());
}

}  // namespace
}  // namespace kova::games::resident
