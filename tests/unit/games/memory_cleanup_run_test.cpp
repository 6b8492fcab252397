// A whole memory cleanup run on a machine holding only the test's processes: the
// outcome word over the kinds of target results and runs, the system cache part of
// a manual run, the single-run refusal, the thread priority, the stored report and
// the journals it lets go.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stop_token>
#include <algorithm>

#include "games/library/game_library.h"
#include "games/memory/background_priority_journal.h"
#include "games/memory/memory_cleanup_run.h"
#include "games_fixture.h"
#include "storage/json_document.h"
#include "storage/process_identity.h"

namespace kova::games::memory {
namespace {

using platform::sim::MachineArea;
using platform::sim::MachineState;
using platform::sim::SimProcess;

constexpr std::uint64_t kRunMiB = 1 << 20;

// Each test calls memory_optimizer_cleanup itself and compares three things: the returned report,
// the report file on disk and the state of the simulated machine. The processes on that machine
// are known exactly, so the targets and their counts can be stated in full.
class MemoryCleanupRunTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    only_the_program_runs();
    host().security().set_elevated(true);
  }
  // SetUp calls this, and so does the outcome table before each case, so targets and games of an
  // earlier case do not count in the next one. The pids are gathered before the first exit because
  // ending a process changes the list being read.
  void only_the_program_runs() {
    const std::uint32_t self = machine().self_pid();
    const auto others = machine().with_state([&](const MachineState& s) {
      std::vector<std::uint32_t> pids;
      for (const auto& p : s.processes)
        if (p.pid != self) pids.push_back(p.pid);
      return pids;
    });
    for (auto pid : others) machine().exit_process(pid);
  }
  // A background process of `mib` whose trims leave the scripted sets.
  std::uint32_t start(const std::string& name, std::uint64_t mib, std::vector<std::uint64_t> scripted = {}) {
    testing::write_host_file(root_ + "/Tools/" + name, "MZ");
    SimProcess p{.exe_name = name, .image_path = "C:\\Tools\\" + name, .memory_priority = 5};
    // The process starts with its whole working set resident and cannot be trimmed below 4 MiB.
    // One started with 4 MiB is already at that floor and releases nothing, which is how the tests
    // get a cleanup without a gain.
    p.working_set = {.bytes = mib * kRunMiB, .full = mib * kRunMiB, .floor = 4 * kRunMiB, .private_bytes = mib * kRunMiB};
    p.working_set.scripted_trims = std::move(scripted);
    return machine().start_process(std::move(p));
  }
  void start_game() {
    // The library is saved here and not in SetUp, so a game counts as running only in the tests
    // that call this.
    ASSERT_TRUE(save_game_library(context(), {game("game")}));
    testing::write_host_file(root_ + "/Games/game/game.exe", "MZ");
    machine().start_process({.exe_name = "game.exe", .image_path = "C:\\Games\\game\\game.exe"});
  }
  // An empty optional means that the file could not be read, which includes a file that was never
  // written. Comparing two results thus shows both that no report appeared and that an existing
  // one was not replaced.
  std::optional<std::string> stored_report() {
    auto text = platform().files.read_file(data_file("memory-last-report.json"));
    if (!text) return std::nullopt;
    return *text;
  }
};

// A quit meets a manual run while it trims: the run ends before the next target,
// purges no system cache and stores no report.
TEST_F(MemoryCleanupRunTest, AStopEndsTheRunBetweenTargetsAndWritesNoReport) {
  std::vector<std::uint32_t> pids;
  for (int i = 0; i < 3; ++i) pids.push_back(start("t" + std::to_string(i) + ".exe", 100 + 10 * i));
  // Counts the test's own processes whose working set is below its full size. The stop below and
  // the final check both rest on this count.
  const auto trimmed = [&] {
    return machine().with_state([&](const MachineState& s) {
      return std::ranges::count_if(s.processes, [&](const SimProcess& p) {
        return std::ranges::find(pids, p.pid) != pids.end() && p.working_set.bytes < p.working_set.full;
      });
    });
  };
  std::stop_source ending;
  // The first target's rounds sleep between trims: the stop comes during them.
  clock_.set_after_sleep([&] {
    // The hook runs after each sleep and asks for the stop once the first target has shrunk. The
    // request so arrives in the middle of a target, not before the run or between two targets.
    if (trimmed() > 0) ending.request_stop();
  });
  auto report = memory_optimizer_cleanup(context(), false, ending.get_token());
  // The hook holds references to locals of this test, so it is taken off the clock before they go
  // out of scope.
  clock_.set_after_sleep(nullptr);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, kCleanupStoppedByQuit);
  EXPECT_FALSE(stored_report());
  EXPECT_EQ(trimmed(), 1) << "the target under way is finished, no later one is begun";
}

TEST_F(MemoryCleanupRunTest, TheOutcomeFollowsTheTargetsAndTheSystemCachePart) {
  std::string refused_purges;
  // Each entry fails one call with access denied, and the eight of them leave the cache part
  // without a purge that works. The part still runs to its end and delivers a report of its own.
  for (int step = 0; step < 8; ++step) refused_purges += "NtSetSystemInformation=0xC0000022,";
  // A target fails only when all its ways are used up: three rounds of EmptyWorkingSet and then
  // SetProcessWorkingSetSizeEx. If any of the four were left to work, the target would not end as
  // failed.
  const std::string every_trim_fails =
      "EmptyWorkingSet=5,EmptyWorkingSet=5,EmptyWorkingSet=5,SetProcessWorkingSetSizeEx=5";
  // In the fault texts, @n lets n calls through first. In the case with one cleaned and one failed
  // target, the @1 entries spare the first target and hit the second. GetPerformanceInfo=5@2
  // passes the run's two readings and fails the one made by the cache part.
  struct Case {
    const char* name;
    bool automatic;
    bool game;
    std::string faults;
    std::vector<std::uint64_t> targets;  // working sets in MiB
    const char* outcome;
    std::uint64_t completed, failed, skipped;
  } cases[] = {
      {"no targets, automatic", true, false, "", {}, "no_targets", 0, 0, 0},
      {"no targets, manual with the cache", false, false, "", {}, "no_targets", 0, 0, 0},
      {"one cleaned, one failed", true, false,
       "EmptyWorkingSet=5@1,EmptyWorkingSet=5,EmptyWorkingSet=5,SetProcessWorkingSetSizeEx=5@1",
       {100, 90}, "partial", 1, 1, 0},
      {"only failed targets", true, false, every_trim_fails, {100}, "failed", 0, 1, 0},
      {"nothing released, automatic", true, false, "", {4}, "no_measurable_gain", 1, 0, 0},
      {"nothing released, manual with a game", false, true, "", {4}, "no_measurable_gain", 1, 0, 0},
      {"nothing released, manual, the cache works", false, false, "", {4}, "effective", 1, 0, 0},
      {"nothing released, manual, the cache fails", false, false, refused_purges, {4}, "no_measurable_gain", 1,
       0, 0},
      {"nothing released, manual, the cache cannot start", false, false, "GetPerformanceInfo=5@2", {4},
       "no_measurable_gain", 1, 0, 0},
      {"released, automatic", true, false, "", {100}, "effective", 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    only_the_program_runs();
    ASSERT_TRUE(save_game_library(context(), {}));
    if (c.game) start_game();
    for (std::size_t i = 0; i < c.targets.size(); ++i) {
      const std::uint64_t mib = c.targets[i];
      // A target above 16 MiB gets one scripted trim down to 16, so 100 MiB releases 84. The
      // target of 4 MiB gets no script and stays at its floor.
      start("t" + std::to_string(i) + ".exe", mib, mib > 16 ? std::vector{16 * kRunMiB} : std::vector<std::uint64_t>{});
    }
    // The faults are armed after the processes are started and cleared right after the run, so the
    // setup does not use them up and leftovers do not reach the next case.
    faults().arm_from_text(c.faults);
    auto report = memory_optimizer_cleanup(context(), c.automatic);
    faults().clear();
    ASSERT_TRUE(report) << report.error().message;
    // The targets come first in the outcome: without any, the word is no_targets even when a
    // manual run has purged the caches. The caches decide only when targets were cleaned and
    // released nothing, where a working purge turns no_measurable_gain into effective.
    EXPECT_EQ(report->outcome, c.outcome);
    EXPECT_EQ(report->cleanup_completed_targets, c.completed);
    EXPECT_EQ(report->cleanup_failed_targets, c.failed);
    EXPECT_EQ(report->cleanup_skipped_targets, c.skipped);
    EXPECT_EQ(report->targets.size(), c.targets.size());
    EXPECT_EQ(report->automatic, c.automatic);
    EXPECT_EQ(report->game_active, c.game);
    // Automatic runs and runs beside a game never purge the caches.
    const bool cache_started = c.faults.find("GetPerformanceInfo") == std::string::npos;
    // A cache report is also present when every purge was refused, since the part did start. It is
    // missing when the part's first reading fails.
    EXPECT_EQ(report->system_cache.has_value(), !c.automatic && !c.game && cache_started);
    // An automatic run leaves the cache part out without an error text. A manual run beside a game
    // does give a text for the same omission.
    if (c.automatic) {
      EXPECT_EQ(report->system_cache_error, std::nullopt);
    }
    EXPECT_EQ(stored_report(), json::to_pretty(*report));
  }
}

// settle_cleanup_totals is given finished target reports here, without a machine, so combinations
// that are hard to bring about in a real run can be checked directly.
TEST(CleanupTotalsTest, TheOutcomeCountsOnlyTargetsThatAreNotProtectedNow) {
  const auto target = [](const char* status, std::uint64_t released, bool error, bool now_protected = false) {
    MemoryCleanupTargetReport t;
    t.status = status;
    t.working_set_released_bytes = released;
    if (error) t.cleanup_error = "e";
    t.now_protected = now_protected;
    return t;
  };
  struct Case {
    const char* name;
    std::vector<MemoryCleanupTargetReport> targets;
    std::optional<std::string> cache_outcome;
    const char* outcome;
  } cases[] = {
      {"none", {}, std::nullopt, "no_targets"},
      {"all skipped", {target("skipped", 0, false), target("skipped", 0, false)}, std::nullopt, "no_targets"},
      {"a skip with a failure", {target("skipped", 0, false), target("failed", 0, true)}, std::nullopt, "failed"},
      {"cleaned beside failed", {target("cleaned", 5, false), target("failed", 0, true)}, "completed", "partial"},
      {"nothing released", {target("cleaned", 0, false)}, std::nullopt, "no_measurable_gain"},
      {"nothing released, caches purged", {target("cleaned", 0, false)}, "partial", "effective"},
      {"nothing released, purge failed", {target("cleaned", 0, false)}, "failed", "no_measurable_gain"},
      {"the failure is protected now", {target("cleaned", 5, false), target("protected", 9, false, true)},
       std::nullopt, "effective"},
      {"only protected", {target("protected", 9, false, true)}, std::nullopt, "no_targets"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCleanupReport report;
    report.targets = c.targets;
    // The cache outcome reaches the totals only when a case names one; otherwise the report has no
    // cache part, as in an automatic run. A cache outcome of partial is enough to make a run
    // without released bytes effective, while completed does not lift a run with a failed target
    // above partial.
    if (c.cache_outcome) report.system_cache = SystemCacheCleanupReport{.outcome = *c.cache_outcome};
    settle_cleanup_totals(report);
    EXPECT_EQ(report.outcome, c.outcome);
  }
  MemoryCleanupReport counted;
  auto noticed = target("cleaned_with_notice", 7, false);
  noticed.priority_notice = "n";
  auto warned = target("failed", 0, true);
  warned.priority_error = "w";
  auto hidden = target("protected", 100, false, true);
  hidden.priority_notice = "n";
  // The four targets fall into different counts: cleaned with a notice, failed with a warning,
  // skipped, and protected. The protected one brings 100 bytes and a notice, but neither may
  // count, so the sum is 7 and not 107, and the notices are 1 and not 2.
  counted.targets = {noticed, warned, target("skipped", 0, false), hidden};
  settle_cleanup_totals(counted);
  EXPECT_EQ(counted.working_set_released_bytes, 7u);
  EXPECT_EQ((std::vector<std::uint64_t>{counted.cleanup_completed_targets, counted.cleanup_failed_targets,
                                        counted.cleanup_skipped_targets, counted.priority_warning_targets,
                                        counted.priority_notice_targets}),
            (std::vector<std::uint64_t>{1, 1, 1, 1, 1}));
}

TEST_F(MemoryCleanupRunTest, TheNoticesSayWhatHappenedToTheSystemCaches) {
  const std::string fallback_prefix = "统一强力模式会对每个安全后台目标最多执行三轮进程级工作集裁剪";
  // The working set has a script for its first two trims, both leaving 16 MiB, so the target is
  // cleaned without failing and the warning texts are free of other causes.
  start("t.exe", 100, {16 * kRunMiB, 16 * kRunMiB});
  auto automatic = memory_optimizer_cleanup(context(), true);
  ASSERT_TRUE(automatic);
  EXPECT_TRUE(automatic->warning.starts_with(fallback_prefix));

  auto manual = memory_optimizer_cleanup(context(), false);
  ASSERT_TRUE(manual);
  ASSERT_TRUE(manual->system_cache);
  EXPECT_TRUE(manual->warning.starts_with("手动清理已执行最多三轮后台工作集裁剪，并追加完整系统缓存清理"));
  // In a manual run the closing state is the one read after the cache purge, not the one read
  // after the last trim. The change in available memory therefore includes what the purge gave
  // back.
  EXPECT_EQ(manual->after_system, manual->system_cache->after_system);
  // Both values are unsigned, so a loss of memory wraps in the subtraction and the cast brings it
  // back as a negative number: 900 after 1000 gives -100.
  EXPECT_EQ(manual->available_memory_delta_bytes,
            static_cast<std::int64_t>(manual->after_system.available_physical_bytes -
                                      manual->before_system.available_physical_bytes));

  faults().arm_from_text("GetPerformanceInfo=5@2");
  auto failed_cache = memory_optimizer_cleanup(context(), false);
  ASSERT_TRUE(failed_cache);
  const std::string message = "读取系统 Commit 信息失败: 拒绝访问。 (0x80070005)";
  EXPECT_EQ(failed_cache->system_cache_error, message);
  // When the cache part cannot start, the manual run falls back to the text of an automatic one
  // and adds the reason, so the warning does not claim a purge that did not happen.
  EXPECT_EQ(failed_cache->warning, automatic->warning + " 系统级清理未能启动：" + message);

  // From here on a game is running. The manual run still succeeds, but it skips the cache part and
  // says so in both the error field and the warning.
  start_game();
  auto beside_game = memory_optimizer_cleanup(context(), false);
  ASSERT_TRUE(beside_game);
  EXPECT_FALSE(beside_game->system_cache);
  EXPECT_EQ(beside_game->system_cache_error, "检测到游戏正在运行，已跳过全局系统缓存清理以避免裁剪游戏驻留页");
  EXPECT_EQ(beside_game->warning, "游戏运行期间只执行后台进程级工作集裁剪；全局系统缓存清理已跳过，避免影响游戏驻留页。");
}

// A library that cannot be read may hide the running game: the run trims nothing,
// purges nothing and answers with the library's own error.
TEST_F(MemoryCleanupRunTest, ALibraryThatCannotBeReadStopsTheRunBeforeAnyTrimOrPurge) {
  // This run leaves a good report on disk, so the check at the end can show that the refused runs
  // did not replace it.
  ASSERT_TRUE(memory_optimizer_cleanup(context(), false));
  const auto first = stored_report();
  start_game();
  const std::uint32_t background = start("t.exe", 100, {16 * kRunMiB});
  // The library is damaged only after start_game has saved it, since the other order would write a
  // readable one over it. Loading it once in the test gives the exact message the run has to pass
  // on.
  testing::write_host_file(data_file("game-library.json"), "{broken");
  const auto library = load_game_library(context());
  ASSERT_FALSE(library);
  const auto working_sets = [&] {
    return machine().with_state([&](const MachineState& s) {
      std::map<std::uint32_t, std::uint64_t> sets;
      for (const auto& p : s.processes) sets[p.pid] = p.working_set.bytes;
      return sets;
    });
  };
  // Both pictures are taken after the processes are started and before the runs, and cover every
  // process by pid as well as the memory lists. Any trim or purge by either run would show as a
  // difference.
  const auto before = working_sets();
  const auto lists = machine().with_state([](const MachineState& s) { return s.memory; });
  for (const bool automatic : {false, true}) {
    auto run = memory_optimizer_cleanup(context(), automatic);
    EXPECT_FALSE(run) << automatic;
    if (!run) {
      EXPECT_EQ(run.error().message, library.error().message);
    }
  }
  EXPECT_EQ(working_sets(), before) << "neither the game nor a background process was trimmed";
  EXPECT_EQ(working_sets().at(background), 100 * kRunMiB);
  EXPECT_TRUE(machine().with_state([](const MachineState& s) { return s.memory; }) == lists)
      << "the system caches were not purged";
  EXPECT_EQ(stored_report(), first);
}

TEST_F(MemoryCleanupRunTest, ASecondRunIsRefusedAndEveryRunGivesTheThreadItsPriorityBack) {
  auto& priorities = platform().priorities;
  // The loop takes normal, raised and lowered priorities, because a run that simply went back to
  // normal would pass with 0 alone. The value set before the run has to be the value read after
  // it.
  for (int start_priority : {0, 2, -1, -2}) {
    SCOPED_TRACE(start_priority);
    ASSERT_TRUE(priorities.set_current_thread_priority(start_priority));
    EXPECT_TRUE(memory_optimizer_cleanup(context(), true));
    EXPECT_EQ(priorities.current_thread_priority().value(), start_priority);
  }
  ASSERT_TRUE(priorities.set_current_thread_priority(0));
  const auto before = stored_report();
  {
    // The lock that a run holds is taken here by the test. The run answers at once with an error
    // instead of waiting, and it leaves the thread's priority and the stored report as they were.
    std::lock_guard held(state_.memory_cleanup_lock);  // another run is in progress
    auto refused = memory_optimizer_cleanup(context(), false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "内存清理正在进行，请等待当前清理完成。");
    EXPECT_EQ(priorities.current_thread_priority().value(), 0);
  }
  EXPECT_EQ(stored_report(), before);
}

TEST_F(MemoryCleanupRunTest, FailedReadingsStoreNoReport) {
  // A first good run provides the report that the failing runs must leave untouched.
  ASSERT_TRUE(memory_optimizer_cleanup(context(), true));
  const auto first = stored_report();
  start("t.exe", 100);
  struct Case {
    // The first case fails the run's opening reading and the second, with @1, its next one. Both
    // give the same message, and neither may store a report, since one of the two states to
    // compare is missing.
    const char* faults;
    const char* message;
  } cases[] = {
      {"GetPerformanceInfo=5", "读取系统 Commit 信息失败: 拒绝访问。 (0x80070005)"},
      {"GetPerformanceInfo=5@1", "读取系统 Commit 信息失败: 拒绝访问。 (0x80070005)"},
  };
  for (const auto& c : cases) {
    faults().arm_from_text(c.faults);
    auto run = memory_optimizer_cleanup(context(), true);
    faults().clear();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message, c.message);
    EXPECT_EQ(stored_report(), first);
  }
  // Settings that cannot be read also end the run with an error, rather than letting it go on with
  // default values.
  testing::write_host_file(data_file("memory-optimization.json"), "{broken");
  EXPECT_FALSE(memory_optimizer_cleanup(context(), true));
  EXPECT_EQ(stored_report(), first);
}

TEST_F(MemoryCleanupRunTest, TrimmedTargetsKeepTheirJournalsAndGoneInstancesLoseThem) {
  const auto running = start("kept.exe", 100, {16 * kRunMiB, 16 * kRunMiB});
  const auto exiting = start("gone.exe", 90, {16 * kRunMiB, 16 * kRunMiB});
  auto report = memory_optimizer_cleanup(context(), true);
  ASSERT_TRUE(report);
  for (const auto& t : report->targets) EXPECT_TRUE(t.priority_applied) << t.process_name;
  // The path depends on the creation time as well as the pid, so two instances that share a pid
  // have separate journals.
  const auto path_of = [&](std::uint32_t pid, std::uint64_t creation) {
    return memory_priority_journal_path(context(), pid, creation).value();
  };
  // The test relies on the order of the targets: kept.exe, started first and larger with 100 MiB,
  // is targets[0], and gone.exe with 90 MiB is targets[1].
  const auto kept_path = path_of(running, report->targets[0].before->creation_time);
  const auto gone_path = path_of(exiting, report->targets[1].before->creation_time);
  ASSERT_TRUE(platform().files.metadata(kept_path));
  ASSERT_TRUE(platform().files.metadata(gone_path));
  // The process started with memory priority 5, and the journal records the 1 that the run
  // applied. The journal has to outlast the run because the lowered priority does too.
  EXPECT_EQ(json::decode_text<MemoryPriorityJournal>(platform().files.read_file(kept_path).value())->applied_priority,
            1u);

  machine().exit_process(exiting);
  // A journal whose pid now names a later instance.
  MemoryPriorityJournal stale{.pid = running, .process_name = "kept.exe", .creation_time = 1, .exe_path = "C:\\Tools\\kept.exe"};
  ASSERT_TRUE(storage::write_json_atomic(*writer_, path_of(running, 1), stale));
  // This run clears up both kinds of leftovers: the journal of a process that has exited, and one
  // whose pid is alive but whose creation time of 1 does not match. The journal of the living
  // instance stays.
  ASSERT_TRUE(memory_optimizer_cleanup(context(), true));
  EXPECT_TRUE(platform().files.metadata(kept_path));
  EXPECT_FALSE(platform().files.metadata(gone_path));
  EXPECT_FALSE(platform().files.metadata(path_of(running, 1)));
}

TEST_F(MemoryCleanupRunTest, AStoredReportReadsBackWithItsOptionalKeysLeftOut) {
  start("t.exe", 100, {16 * kRunMiB, 16 * kRunMiB});
  auto report = memory_optimizer_cleanup(context(), false);
  ASSERT_TRUE(report);
  // The text stored on disk is read back and must equal the returned report in full, so a field
  // lost in writing or reading would show here.
  auto read = read_memory_cleanup_report(*stored_report());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, *report);

  auto value = json::encode(*report);
  // These keys may be missing from a report, and reading then falls back to zero, false or an
  // empty optional. The loop removes them from the encoded value all at once, so the reader has to
  // do without the whole group.
  for (const char* key : {"cleanup_completed_targets", "cleanup_failed_targets", "cleanup_skipped_targets",
                          "priority_warning_targets", "priority_notice_targets", "automatic", "system_cache",
                          "system_cache_error"})
    std::erase_if(*value.as_object(), [&](const json::Member& m) { return m.key == key; });
  auto shortened = read_memory_cleanup_report(json::write_compact(value));
  ASSERT_TRUE(shortened) << shortened.error().message;
  EXPECT_EQ(shortened->cleanup_completed_targets, 0u);
  EXPECT_FALSE(shortened->automatic);
  EXPECT_FALSE(shortened->system_cache);
  // These three keys have no fallback. Each is removed from a fresh encoding, so each refusal is
  // due to that one key and not to an earlier removal.
  for (const char* key : {"outcome", "warning", "targets"}) {
    auto missing = json::encode(*report);
    std::erase_if(*missing.as_object(), [&](const json::Member& m) { return m.key == key; });
    EXPECT_FALSE(read_memory_cleanup_report(json::write_compact(missing))) << key;
  }
}

}  // namespace
}  // namespace kova::games::memory
