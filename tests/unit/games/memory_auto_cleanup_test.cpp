// The automatic memory cleanup: the pressure and guard decision on given snapshots,
// and its checks over the machine's manual clock while a library game runs.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stop_token>

#include "games/memory/memory_auto_cleanup.h"
#include "games/memory/memory_settings.h"
#include "games/memory/memory_snapshots.h"
#include "games_fixture.h"

namespace kova::games::memory {
namespace {

using namespace std::chrono_literals;
using platform::sim::MachineArea;
using platform::sim::MachineState;

using testing::kMiB;

TEST(MemoryPressureTest, PressureLimitsIncludeTheirValueGuardsDoNot) {
  MemoryOptimizationSettings settings;  // 18 %, 85 %, 5000 faults/s, queue 2.0, 128 MiB/s
  // With a total of 1000 MiB, one percent is 10 MiB, so the percentage given is the one the code
  // computes: 18 becomes 180 MiB of 1000, and 17.9 becomes 179.
  const auto system = [](double available_percent, double commit_percent) {
    MemorySystemSnapshot s;
    s.total_physical_bytes = 1000 * kMiB;
    s.available_physical_bytes = static_cast<std::uint64_t>(available_percent * 10 * kMiB);
    s.commit_percent = commit_percent;
    return s;
  };
  // The base has 10 % available, which is pressure enough for a cleanup. A case that changes one
  // other field therefore shows the effect of that guard alone.
  auto with = [&](auto change) {
    auto s = system(10, 50);
    change(s);
    return s;
  };
  // held_back is the reason for not cleaning, and an empty optional means that the cleanup may
  // run. A total of 0 is read as 100 % available, so a missing reading counts as no pressure and
  // nothing is divided by zero.
  struct Case {
    const char* name;
    MemorySystemSnapshot system;
    std::optional<std::string> held_back;
  } cases[] = {
      {"available at the threshold", system(18, 50), std::nullopt},
      {"one percent more", system(19, 50), "未达到内存压力：可用物理内存 19%，Commit 50.0%"},
      {"commit at its threshold", system(40, 85), std::nullopt},
      {"no total reads as all available", with([](auto& s) { s.total_physical_bytes = 0; }),
       "未达到内存压力：可用物理内存 100%，Commit 50.0%"},
      {"page faults at the limit", with([](auto& s) { s.page_faults_per_second = 5000; }), std::nullopt},
      {"one fault more", with([](auto& s) { s.page_faults_per_second = 5001; }),
       "缺页速率 5001/秒过高，暂缓清理以避免卡顿"},
      {"disk queue at the limit", with([](auto& s) { s.disk_queue_length = 2.0; }), std::nullopt},
      {"disk queue above", with([](auto& s) { s.disk_queue_length = 2.5; }),
       "磁盘队列 2.5 过高，暂缓清理以避免 I/O 竞争"},
      {"disk writes at the limit", with([](auto& s) { s.disk_write_bytes_per_second = 128 * kMiB; }), std::nullopt},
      {"disk writes above", with([](auto& s) { s.disk_write_bytes_per_second = 200 * kMiB; }),
       "磁盘写入速率 200.0 MB 过高，暂缓清理以避免换页放大"},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_pressure_hold_back(c.system, settings), c.held_back) << c.name;
  EXPECT_EQ(memory_pressure_hold_back(system(17.9, 50), settings), std::nullopt);
  settings.auto_cleanup_threshold_percent = 10;
  // The text cuts the available share down, 17.9 to 17, but rounds the commit share, 84.96 to
  // 85.0. The comparison uses the unrounded value, so a commit shown as 85.0 can still be below
  // the limit of 85.
  EXPECT_EQ(memory_pressure_hold_back(system(17.9, 84.96), settings),
            "未达到内存压力：可用物理内存 17%，Commit 85.0%");
}

TEST(MemoryPressureTest, SizesAreWrittenInMegabytesBelowOneGibibyte) {
  EXPECT_EQ(format_byte_size(0), "0.0 MB");
  EXPECT_EQ(format_byte_size(536870912), "512.0 MB");
  // The unit is chosen from the byte count before rounding: one byte less than a gibibyte is still
  // written in MB and rounds up to 1024.0.
  EXPECT_EQ(format_byte_size(1073741823), "1024.0 MB");
  EXPECT_EQ(format_byte_size(1073741824), "1.0 GB");
  EXPECT_EQ(format_byte_size(3 * 1073741824ull + 1073741824ull / 2), "3.5 GB");
}

// The tests run one check at a time over the manual clock, with times counted from start_ns_. A
// check's result is read from last_skip, which keeps its text when a check has nothing to say, so
// an unchanged text is itself something the tests look for.
class MemoryAutoCleanupTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    const std::uint32_t self = machine().self_pid();
    // The pids are collected first and the processes ended afterwards, so the list is not changed
    // while it is being walked. The program's own process is left out.
    const auto others = machine().with_state([&](const MachineState& s) {
      std::vector<std::uint32_t> pids;
      for (const auto& p : s.processes)
        if (p.pid != self) pids.push_back(p.pid);
      return pids;
    });
    for (auto pid : others) machine().exit_process(pid);
    // 10 % of 16 GiB available: memory pressure with the default threshold.
    machine().mutate(MachineArea::memory, [](MachineState& s) {
      s.memory.total_physical = 16384 * kMiB;
      s.memory.free = 1638 * kMiB;
      // Standby, modified and cache lists are emptied, so the available memory rests on the free
      // 1638 MiB alone: 1638 / 16384 is just under 10 %, below the default limit of 18 %.
      s.memory.standby = s.memory.standby_low_priority = s.memory.modified = s.memory.file_cache = 0;
    });
    set_enabled(true);
    ASSERT_TRUE(save_game_library(context(), {game("game")}));
  }
  void set_enabled(bool enabled) {
    MemoryOptimizationSettings settings;
    settings.auto_cleanup_enabled = enabled;
    ASSERT_TRUE(save_memory_settings(context(), settings));
  }
  void start_game() {
    testing::write_host_file(root_ + "/Games/game/game.exe", "MZ");
    game_pid_ = machine().start_process({.exe_name = "game.exe", .image_path = "C:\\Games\\game\\game.exe"});
  }
  void start_target(std::uint64_t mib) {
    testing::write_host_file(root_ + "/Tools/big.exe", "MZ");
    platform::sim::SimProcess p{.exe_name = "big.exe", .image_path = "C:\\Tools\\big.exe", .memory_priority = 5};
    // The working set starts at its full size and can shrink to the floor of 16 MiB. A target of
    // 528 MiB therefore releases exactly 512 MiB, the amount the tests expect in the text.
    p.working_set = {.bytes = mib * kMiB, .full = mib * kMiB, .floor = 16 * kMiB, .private_bytes = mib * kMiB};
    machine().start_process(std::move(p));
  }
  // One check at `at` after the first one (the checks themselves move the clock too).
  std::optional<std::string> tick_at(std::chrono::milliseconds at, const std::stop_token& stop = {}) {
    // The offset is absolute, counted from start_ns_ and not from the previous check. If a cleanup
    // has already carried the clock past the wanted time, the clock stays where it is.
    const auto target = start_ns_ + static_cast<std::uint64_t>(std::chrono::nanoseconds(at).count());
    const auto now = clock_.monotonic_ns();
    if (target > now) clock_.advance(std::chrono::nanoseconds(target - now));
    memory_auto_cleanup_tick(context(), [this](std::string_view line) { lines_.emplace_back(line); }, stop);
    return memory_auto_cleanup_state(state_.memory_auto).last_skip;
  }
  std::uint64_t start_ns_ = 0;
  std::uint32_t game_pid_ = 0;
  std::vector<std::string> lines_;
};

TEST_F(MemoryAutoCleanupTest, ChecksWaitForAStableGameTheIntervalAndTheCooldown) {
  start_ns_ = clock_.monotonic_ns();
  EXPECT_EQ(tick_at(0ms), "自动清理等待库内游戏运行");
  start_game();
  // The zero point moves to the first check that sees the game, so the 45 seconds of stable
  // running are counted from here.
  start_ns_ = clock_.monotonic_ns();
  EXPECT_EQ(tick_at(0ms), "等待游戏稳定运行");
  EXPECT_EQ(tick_at(44'999ms), "等待游戏稳定运行");
  // Stable now, under pressure, but nothing to trim: no report of it and no cooldown.
  EXPECT_EQ(tick_at(45'000ms), "等待游戏稳定运行");
  start_target(528);
  // The run at 45 seconds took up that check, though it found no target, so the next one is due 30
  // seconds later, at 75 seconds; 74.9 is still too early.
  EXPECT_EQ(tick_at(74'900ms), "未到下一次自动检查时间");
  EXPECT_EQ(tick_at(75'000ms), "最近一次自动清理：effective，释放 512.0 MB");
  EXPECT_FALSE(memory_auto_cleanup_state(state_.memory_auto).running);
  // The 30-second interval is over again, so the cooldown started by the run at 75 seconds is what
  // holds this check back.
  EXPECT_EQ(tick_at(105'500ms), "仍在自动清理冷却时间内");

  // Switched off: stability and interval start again, the cooldown stays.
  set_enabled(false);
  EXPECT_EQ(tick_at(106'000ms), "自动清理等待库内游戏运行");
  set_enabled(true);
  EXPECT_EQ(tick_at(107'000ms), "等待游戏稳定运行");
  // The game was seen anew at 107 seconds, so it is stable at 107 + 45 = 152. That is 77 seconds
  // after the effective run, and the cooldown still holds although the setting was off in between.
  EXPECT_EQ(tick_at(152'000ms), "仍在自动清理冷却时间内");
  // The game ends: waiting again.
  machine().exit_process(game_pid_);
  EXPECT_EQ(tick_at(153'000ms), "自动清理等待库内游戏运行");
  EXPECT_TRUE(lines_.empty());
}

// The process's ending meets a due automatic run: it trims no target, says nothing,
// starts no cooldown and writes no report.
TEST_F(MemoryAutoCleanupTest, ARunTheEndingStopsLeavesNoMarkAndNoReport) {
  start_game();
  start_target(528);
  start_ns_ = clock_.monotonic_ns();
  EXPECT_EQ(tick_at(0ms), "等待游戏稳定运行");
  std::stop_source ending;
  ending.request_stop();
  // At 45 seconds the run is due and the token is already stopped. The text left by the first
  // check stays, which shows that the stopped run is recorded neither as a result nor as a
  // failure.
  EXPECT_EQ(tick_at(45'000ms, ending.get_token()), "等待游戏稳定运行");
  EXPECT_FALSE(memory_auto_cleanup_state(state_.memory_auto).running);
  EXPECT_TRUE(lines_.empty());
  EXPECT_FALSE(testing::host_file_exists(data_file("memory-last-report.json")));
  const bool trimmed = machine().with_state([](const MachineState& st) {
    for (const auto& p : st.processes)
      if (p.exe_name == "big.exe") return p.working_set.bytes < p.working_set.full;
    return false;
  });
  EXPECT_FALSE(trimmed);
}

TEST_F(MemoryAutoCleanupTest, AManualRunFailuresAndUnreadableDocumentsLeaveTheirMarks) {
  start_game();
  start_target(528);
  start_ns_ = clock_.monotonic_ns();
  EXPECT_EQ(tick_at(0ms), "等待游戏稳定运行");
  {
    // A manual run holds the cleanup: the due automatic run is refused silently.
    std::lock_guard manual(state_.memory_cleanup_lock);
    EXPECT_EQ(tick_at(45'000ms), "等待游戏稳定运行");
  }
  EXPECT_FALSE(memory_auto_cleanup_state(state_.memory_auto).running);
  faults().fail_next("GlobalMemoryStatusEx", platform::win32::kAccessDenied);
  // The refused run used up the check at 45 seconds, so this is the next due one. Here the check's
  // own reading fails, which sets the text but sends no line; the single entry expected in lines_
  // further down confirms it.
  EXPECT_EQ(tick_at(75'000ms), "读取系统内存压力失败");
  // The run's own second reading fails: its message, on the error stream too.
  faults().fail_next("GlobalMemoryStatusEx", platform::win32::kAccessDenied, 2);
  const std::string message = "读取系统内存失败: 拒绝访问。 (0x80070005)";
  EXPECT_EQ(tick_at(105'000ms), message);
  EXPECT_EQ(lines_, std::vector<std::string>{"自动内存清理未执行: " + message});
  // A failed run starts no cooldown (it trimmed the target all the same).
  EXPECT_EQ(tick_at(135'000ms), "最近一次自动清理：no_measurable_gain，释放 0.0 MB");

  lines_.clear();
  testing::write_host_file(data_file("memory-optimization.json"), "{broken");
  // Unreadable settings leave last_skip as the previous run set it. The failure shows up only in
  // the line that the check sends out.
  EXPECT_EQ(tick_at(200'000ms), "最近一次自动清理：no_measurable_gain，释放 0.0 MB");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("自动内存清理读取设置失败: ")) << lines_[0];
}

}  // namespace
}  // namespace kova::games::memory
