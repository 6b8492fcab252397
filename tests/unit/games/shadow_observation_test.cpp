// The governor's shadow observation over processes whose workloads the test scripts on
// the simulated machine: warm-up, streaks and their thresholds, protection, restarts
// under one pid, the history bound and the shadow cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "games/governor/governor_history.h"
#include "games/governor/shadow_observation.h"
#include "games_fixture.h"
#include "platform/sim/machine/sim_control.h"
#include "storage/process_identity.h"

namespace kova::games::governor {
namespace {

// A fixed pid lets tick() name the game without start_game() having to return anything.
constexpr std::uint32_t kGamePid = 7000;

// The observation state is a member and is passed to each tick, so streaks, samples and history
// build up over a test. Tests therefore reason in ticks: the first 15 warm up, and the 16th is the
// first that moves a streak.
class ShadowObservationTest : public testing::GamesTest {
 protected:
  // A background process using `load_percent` of one core and `io_bytes_per_s`.
  std::uint32_t start(const std::string& name, double load_percent, double io_bytes_per_s = 0,
                      std::uint32_t pid = 0) {
    platform::sim::SimProcess process;
    process.exe_name = name;
    process.image_path = "C:\\Tools\\" + name;
    // The creation time comes from the clock, which then advances by 10 ms. Two processes started
    // in a row thus never share a creation time, which is what tells two instances under one pid
    // apart.
    process.creation_filetime = clock_.precise_filetime();
    process.threads.push_back({.workload = {.load = load_percent}});
    process.io_rate.read_bytes_per_s = io_bytes_per_s;
    clock_.advance(std::chrono::milliseconds(10));
    // Pid 0 lets the machine choose. Any other value forces that pid, which the restart test uses
    // to reuse one.
    return pid == 0 ? machine().start_process(process)
                    : machine().start_process_with_pid(pid, process);
  }
  void start_game() {
    platform::sim::SimProcess game;
    game.exe_name = "alpha.exe";
    game.image_path = "C:\\Games\\alpha\\alpha.exe";
    game.threads.push_back({.workload = {.load = 90}});
    machine().start_process_with_pid(kGamePid, game);
  }
  // Another program changes the process's workload, as a person would through the control.
  void set_load(std::uint32_t pid, double load_percent, double io_bytes_per_s) {
    platform::sim::SimControl control(machine(), &faults());
    // The control request names threads by tid, so the process's thread has to be looked up before
    // the JSON is built.
    const std::string tid = std::to_string(first_thread(pid));
    const std::string answer =
        control.handle(R"({"op": "set", "pid": )" + std::to_string(pid) +
                       R"(, "values": {"io_rate": {"read_bytes_per_s": )" +
                       std::to_string(io_bytes_per_s) + R"(}}, "threads": {")" + tid +
                       R"(": {"workload": {"load": )" + std::to_string(load_percent) + "}}}}");
    ASSERT_FALSE(platform::sim::is_control_error(answer)) << answer;
  }
  std::uint32_t first_thread(std::uint32_t pid) {
    return machine().with_state([&](const platform::sim::MachineState& s) {
      for (const auto& p : s.processes)
        if (p.pid == pid && p.exit_filetime == 0) return p.threads.front().tid;
      return 0u;
    });
  }

  // One tick 2 s after the previous one, with the game running (or not).
  GovernorShadowStatus tick(bool game = true) {
    // The clock moves before the processes are listed, so the usage between two ticks is spread
    // over at least 2 seconds and gives steady rates.
    clock_.advance(std::chrono::seconds(2));
    const std::vector<std::uint32_t> pids =
        game ? std::vector<std::uint32_t>{kGamePid} : std::vector<std::uint32_t>{};
    // Pids and game ids are parallel lists and have to be empty together when no game runs.
    const std::vector<std::string> ids =
        game ? std::vector<std::string>{"alpha"} : std::vector<std::string>{};
    const auto processes = storage::list_processes(platform().processes);
    return observe_background_processes(context(), state_of_shadow, {pids, ids, processes});
  }
  // Only the last status is returned, but each tick also changes the shared state, so entry()
  // shows the result of the whole run.
  GovernorShadowStatus ticks(int count) {
    GovernorShadowStatus last;
    for (int i = 0; i < count; ++i) last = tick();
    return last;
  }
  // The pid must already have an entry. Tests that expect none ask contains() instead.
  const ShadowCandidate& entry(std::uint32_t pid) { return state_of_shadow.candidates.at(pid); }
  static bool lists(const std::vector<ShadowProcessSample>& samples, std::uint32_t pid) {
    return std::ranges::any_of(samples, [pid](const auto& s) { return s.pid == pid; });
  }

  ShadowObservation state_of_shadow;
};

TEST_F(ShadowObservationTest, WarmsUpForFifteenSamplesAndWritesTheCacheOnce) {
  start_game();
  // 20 percent of a core and 200 KiB/s keep this process busy throughout, so a streak of 0 can
  // only come from the warm-up.
  const std::uint32_t busy = start("busy.exe", 20, 200 * 1024);
  auto first = tick();
  EXPECT_EQ(first.phase, "warming");
  EXPECT_EQ(first.samples_collected, 1u);
  EXPECT_EQ(first.frames_buffered, 1u);
  EXPECT_FALSE(testing::host_file_exists(data_file("shadow-cache.json")));

  // One tick above and 13 here make 14, the last sample of the warm-up.
  auto fourteenth = ticks(13);
  EXPECT_EQ(fourteenth.phase, "warming");
  EXPECT_EQ(entry(busy).active_streak, 0) << "streaks stay still through the warm-up";
  // The 15th sample changes the phase and writes the cache, but it still belongs to the warm-up
  // and moves no streak.
  auto fifteenth = tick();
  EXPECT_EQ(fifteenth.phase, "observing");
  EXPECT_EQ(entry(busy).active_streak, 0);
  const std::string cache = testing::read_host_file(data_file("shadow-cache.json"));
  EXPECT_NE(cache.find("\"alpha\""), std::string::npos);
  // With the file deleted, a second write would bring it back, so its absence after the next tick
  // shows that there was none.
  testing::remove_tree(host().host_file(data_file("shadow-cache.json")));
  tick();
  EXPECT_EQ(entry(busy).active_streak, 1) << "the 16th sample moves the streaks";
  EXPECT_FALSE(testing::host_file_exists(data_file("shadow-cache.json")))
      << "written once per observation";
}

TEST_F(ShadowObservationTest, AKnownGameSetStartsObserving) {
  ASSERT_TRUE(record_verified_games(context(), {"alpha"}));
  start_game();
  auto first = tick();
  EXPECT_EQ(first.phase, "observing");
  // A game set that was recorded before skips the warm-up: the 15 samples count as collected, and
  // this tick is the 16th.
  EXPECT_EQ(first.samples_collected, 16u);
}

TEST_F(ShadowObservationTest, BusyProcessesAreSuggestedAndClearedByIdleTicks) {
  start_game();
  const std::uint32_t busy = start("busy.exe", 8, 100 * 1024);
  ticks(15);
  // Samples 16 and 17 bring the active streak to 2. The suggestion needs 3, which the next tick
  // reaches.
  tick();
  tick();
  EXPECT_FALSE(entry(busy).suggested);
  auto third = tick();
  EXPECT_TRUE(entry(busy).suggested);
  EXPECT_EQ(third.suggested_tuning_instances, 1u);
  EXPECT_FALSE(entry(busy).automatic) << "80 milli-cores are busy, not hot";

  set_load(busy, 0, 0);
  // Clearing is slower than suggesting: seven idle ticks keep the suggestion and the eighth
  // removes it, so a short pause does not make it flicker.
  ticks(7);
  EXPECT_TRUE(entry(busy).suggested);
  auto eighth = tick();
  EXPECT_FALSE(entry(busy).suggested);
  EXPECT_EQ(eighth.suggested_tuning_instances, 0u);
}

TEST_F(ShadowObservationTest, HotProcessesBecomeAutomaticCandidates) {
  start_game();
  const std::uint32_t hot = start("encoder.exe", 15);
  ticks(15);
  // 15 warm-up ticks and 4 more give a hot streak of 4, one short of the 5 required.
  auto fourth = ticks(4);
  EXPECT_FALSE(lists(fourth.auto_candidates, hot));
  EXPECT_EQ(fourth.auto_max_hot_frames, 4u);
  auto fifth = tick();
  ASSERT_TRUE(lists(fifth.auto_candidates, hot));
  EXPECT_EQ(fifth.auto_candidates.front().process_name, "encoder.exe");
  // 15 percent of one core is 150 milli-cores, since a full core counts as 1000.
  EXPECT_EQ(fifth.auto_candidates.front().cpu_milli_cores, 150u);
  EXPECT_EQ(fifth.auto_max_hot_frames, 5u);
  EXPECT_EQ(fifth.auto_hot_frames_required, 5u);
  EXPECT_EQ(ticks(3).auto_max_hot_frames, 5u) << "capped at the frames required";
}

TEST_F(ShadowObservationTest, HotThresholdsAreExact) {
  struct Case {
    double load_percent;
    double io_kib_per_s;
    bool hot;
  };
  // Either limit is enough alone and both are inclusive: 15 percent of a core, or 4096 KiB/s,
  // which is 4 MiB/s. 14.9 percent and 4095 KiB/s fall just short.
  const Case cases[] = {{14.9, 0, false}, {0, 4095, false}, {0, 4096, true}, {15, 0, true}};
  start_game();
  std::vector<std::uint32_t> pids;
  for (const Case& c : cases)
    pids.push_back(
        start("p" + std::to_string(pids.size()) + ".exe", c.load_percent, c.io_kib_per_s * 1024));
  // 15 ticks of warm-up and one that counts, so a hot process has a streak of exactly 1 and the
  // others have 0.
  ticks(16);
  for (std::size_t i = 0; i < pids.size(); ++i)
    EXPECT_EQ(entry(pids[i]).hot_streak, cases[i].hot ? 1 : 0)
        << cases[i].load_percent << " " << cases[i].io_kib_per_s;
}

TEST_F(ShadowObservationTest, ARestartUnderTheSamePidResetsItsEntry) {
  start_game();
  const std::uint32_t pid = start("busy.exe", 20);
  // 15 warm-up ticks and 3 counted ones give the streak of 3.
  ticks(18);
  EXPECT_EQ(entry(pid).active_streak, 3);
  machine().exit_process(pid);
  // Name, load and pid are those of the old process, and only the creation time differs. A match
  // by pid alone would carry the streak over and compute usage across two processes.
  start("busy.exe", 20, 0, pid);
  auto restarted = tick();
  EXPECT_EQ(entry(pid).active_streak, 0);
  EXPECT_EQ(entry(pid).process_name, "") << "no delta over two instances";
  EXPECT_TRUE(
      std::ranges::none_of(restarted.leaders, [pid](const auto& l) { return l.pid == pid; }));
  // The second reading of the new instance gives the first usable difference, and with it the name
  // is filled in.
  tick();
  EXPECT_EQ(entry(pid).process_name, "busy.exe");
}

TEST_F(ShadowObservationTest, ForegroundShellAndProtectedNamesAreLeftOut) {
  start_game();
  const std::uint32_t plain = start("chrome.exe", 30);
  const std::uint32_t front = start("editor.exe", 30);
  // The twin has no window of its own and differs from the foreground process only in the case of
  // its name, so it is left out by a name match that ignores case.
  const std::uint32_t twin = start("Editor.exe", 30);
  machine().set_foreground_window(machine().add_window({.pid = front}));
  // The first tick gives only a baseline, and the second has rates. The same is done for the two
  // processes started below, so the two statuses can be compared.
  const auto before = ticks(2);
  EXPECT_FALSE(state_of_shadow.candidates.contains(front));
  EXPECT_FALSE(state_of_shadow.candidates.contains(twin))
      << "the foreground's name is protected too";
  const std::uint32_t shell = start("EXPLORER.EXE", 30);
  // The spaces around the name and the capitals in the one above must not hide a protected
  // program: names are compared without regard to case or outer blanks.
  const std::uint32_t padded = start(" obs64.exe ", 30);
  tick();
  const auto after = tick();
  EXPECT_FALSE(state_of_shadow.candidates.contains(shell));
  EXPECT_FALSE(state_of_shadow.candidates.contains(padded));
  EXPECT_EQ(after.candidate_instances, before.candidate_instances);
  // Both new processes are counted as protected, and the number of candidates stays the same.
  EXPECT_EQ(after.protected_instances, before.protected_instances + 2);
  ASSERT_FALSE(after.leaders.empty());
  // The game uses 90 percent against 30 for chrome.exe, so chrome.exe can only lead if the game is
  // not ranked.
  EXPECT_EQ(after.leaders.front().pid, plain);
}

TEST_F(ShadowObservationTest, HistoryKeepsTheLatestThreeHundredRowsAndOutlivesTheGame) {
  start_game();
  start("busy.exe", 20);
  ticks(301);
  ASSERT_EQ(state_of_shadow.history.size(), 300u);
  // The 301st row pushes out the first, so the 300 that remain run from sample 2 to sample 301.
  // The index goes on counting and is not the row's position.
  EXPECT_EQ(state_of_shadow.history.front().sample_index, 2u);
  EXPECT_EQ(state_of_shadow.history.back().sample_index, 301u);
  const std::uint64_t started = state_of_shadow.session_started_unix_ms;

  // A tick without a game ends the observation but clears neither the rows nor the start time.
  // Only the next tick with a game does that.
  auto idle = tick(false);
  EXPECT_EQ(idle.phase, "idle");
  EXPECT_EQ(idle.frames_buffered, 300u) << "the last session can still be exported";
  EXPECT_EQ(state_of_shadow.session_started_unix_ms, started);

  auto again = tick();
  EXPECT_EQ(again.frames_buffered, 1u) << "a new observation starts empty";
  EXPECT_GT(state_of_shadow.session_started_unix_ms, started);
}

// The status names the export by its file name alone, whatever path it was written to.
TEST(ShadowStatusTest, TheCaptureFileIsTheExportsNameOrNull) {
  // The name is what follows the last slash of either kind. A drive root has nothing after it and
  // ".." names no file, so both give null.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"\\\\?\\C:\\exports\\shadow-export-17.jsonl", "shadow-export-17.jsonl"},
      {"C:\\Users\\Player\\AppData\\Roaming\\Brumel\\governor-shadow\\shadow-export-9.jsonl", "shadow-export-9.jsonl"},
      {"D:/导出/shadow-export-3.jsonl", "shadow-export-3.jsonl"},
      {"C:\\", std::nullopt},
      {"C:\\exports\\..", std::nullopt},
  };
  for (const auto& [path, name] : cases) {
    // No tick is needed, since the status is built from the state alone and only the capture path
    // is set.
    ShadowObservation state;
    state.capture_file = path;
    EXPECT_EQ(build_governor_shadow_status(state, false).capture_file, name) << path.value_or("none");
  }
}

}  // namespace
}  // namespace kova::games::governor
