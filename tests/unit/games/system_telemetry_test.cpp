// The system telemetry sampler on the simulated machine: PDH's wildcard processor
// counter, memory and commit, the running games' CPU share, failures and back-off.
#include "games/resident/system_telemetry.h"

#include <gtest/gtest.h>

#include <functional>

#include "unit/platform/profile_machine_test.h"

namespace kova::games::resident {
namespace {
using namespace std::chrono_literals;
using platform::PdhInstanceValue;

// The machine's PDH with the items of each full array read passed through `edit`
// first: what a machine whose counters report oddly answers.
class EditedPdh : public platform::Pdh {
 public:
  // The wrapped PDH is kept by reference and must outlive this object.
  explicit EditedPdh(platform::Pdh& machine) : machine_(machine) {}
  // While this is empty, the items pass through unchanged, so a test pays for the wrapper only
  // when it sets an edit.
  std::function<void(std::vector<PdhInstanceValue>&)> edit;

  std::uint32_t open_query(platform::PdhQuery& q) override { return machine_.open_query(q); }
  std::uint32_t add_english_counter(platform::PdhQuery q, const std::string& path, platform::PdhCounter& c) override {
    return machine_.add_english_counter(q, path, c);
  }
  std::uint32_t collect_query_data(platform::PdhQuery q) override { return machine_.collect_query_data(q); }
  platform::PdhValue formatted_value(platform::PdhCounter c, std::uint32_t f) override {
    return machine_.formatted_value(c, f);
  }
  platform::PdhArray formatted_array(platform::PdhCounter c, std::uint32_t f, std::uint32_t size) override {
    auto array = machine_.formatted_array(c, f, size);
    // Callers of this PDH function usually ask for the needed size first, and that call does not
    // return success. The edit is therefore applied only to a read that delivered items.
    if (array.status == platform::pdh::kSuccess && edit) edit(array.items);
    return array;
  }
  std::uint32_t close_query(platform::PdhQuery q) override { return machine_.close_query(q); }

 private:
  platform::Pdh& machine_;
};

std::function<void(std::vector<PdhInstanceValue>&)> without(std::string name) {
  // The name is captured by value because the returned function lives on after without() has
  // returned.
  return [name](std::vector<PdhInstanceValue>& items) {
    std::erase_if(items, [&](const PdhInstanceValue& v) { return v.name == name; });
  };
}

class SystemTelemetryTest : public testing::ProfileMachineTest {
 protected:
  void SetUp() override {
    ProfileMachineTest::SetUp();
    // The base set-up creates the platform whose PDH is wrapped here, so it has to run first.
    pdh_ = std::make_unique<EditedPdh>(platform().pdh);
  }
  void TearDown() override {
    // The sources refer to the wrapper, and the wrapper to the machine's PDH, so they are released
    // in that order before the base tears the machine down.
    sources_.reset();
    pdh_.reset();
    ProfileMachineTest::TearDown();
  }
  TelemetrySources& sources() {
    // The sources are built on first use and then kept. PDH goes through the wrapper, while
    // memory, processes and CPU Sets come straight from the machine.
    if (!sources_) sources_.emplace(TelemetrySources{*pdh_, platform().memory, platform().processes,
                                                     platform().cpu_sets, clock_});
    return *sources_;
  }
  // One pass of the telemetry thread, then its one-second sleep.
  Result<std::optional<SystemTelemetry>> pass(bool shown = true) {
    // The sampler gets the time before the sleep, so pass n runs n - 1 seconds after the first.
    // Checks made after pass() see a clock that is already one second further on.
    auto outcome = sample_system_telemetry(sampler_, shown, clock_.monotonic_ns(), resident_, sources());
    clock_.advance(1s);
    return outcome;
  }
  SystemTelemetry sample() {
    auto outcome = pass();
    // Two things can be absent: the outcome may be an error, or a success that carries no sample.
    // Both are recorded, and a default sample is returned.
    EXPECT_TRUE(outcome && *outcome) << (outcome ? "nothing" : outcome.error().message);
    return outcome && *outcome ? **outcome : SystemTelemetry{};
  }
  void games_running(std::vector<std::uint32_t> pids) {
    // The present status is copied and only the pids are replaced, so the other fields survive.
    ResidentStatus status = resident_.status();
    status.game_process_ids = std::move(pids);
    (void)resident_.replace_status(std::move(status));
  }
  // A game of one fully busy thread on the CPU Set of logical processor `index`.
  std::uint32_t busy_game_on(std::uint32_t index) {
    const auto pid = start_game({100});
    // Windows numbers its CPU Sets from 256, so logical processor 2 is CPU Set 258.
    const std::vector<std::uint32_t> sets = {256 + index};
    EXPECT_TRUE(platform().cpu_sets.set_process_default_cpu_sets(open(pid), sets));
    return pid;
  }

  std::unique_ptr<EditedPdh> pdh_;
  std::optional<TelemetrySources> sources_;
  TelemetrySampler sampler_;
  ResidentState resident_;
};

TEST_F(SystemTelemetryTest, TheFirstShownPassOpensTheQueryTheNextSamples) {
  busy_game_on(2);
  auto first = pass();
  ASSERT_TRUE(first);
  // PDH derives a rate from two collections. The first pass makes only one, so it succeeds without
  // a sample.
  EXPECT_FALSE(*first) << "the baseline collection gives no rates yet";
  const SystemTelemetry s = sample();
  EXPECT_TRUE(s.available);
  EXPECT_FALSE(s.error);
  ASSERT_EQ(s.logical_cpu_percent.size(), 16u) << "one load per CPU Set";
  EXPECT_NEAR(s.logical_cpu_percent[2], 100.0, 1.0);
  EXPECT_LT(s.logical_cpu_percent[3], 5.0);
  // One busy processor of sixteen is 100 / 16 = 6.25 percent. The upper bound leaves room for the
  // background load.
  EXPECT_GT(s.system_cpu_percent, 6.0);
  EXPECT_LT(s.system_cpu_percent, 10.0);
  // pass() advanced the clock by one second after the sample was taken.
  EXPECT_EQ(s.sampled_at_unix_ms, clock_.unix_ms() - 1'000);

  const auto memory = *platform().memory.global_memory_status();
  const auto performance = *platform().memory.performance_info();
  EXPECT_EQ(s.memory_total_bytes, memory.total_phys);
  EXPECT_EQ(s.memory_available_bytes, memory.avail_phys);
  EXPECT_EQ(s.memory_used_bytes, memory.total_phys - memory.avail_phys);
  EXPECT_EQ(s.memory_percent, memory.memory_load);
  // Windows reports commit in pages, so the counts are multiplied by the page size to give bytes.
  EXPECT_EQ(s.commit_used_bytes, performance.commit_total * performance.page_size);
  EXPECT_EQ(s.commit_limit_bytes, performance.commit_limit * performance.page_size);

  // The busy process runs, but its pid was not put into the resident state, so its load is counted
  // as background.
  EXPECT_FALSE(s.game_active) << "no library game known to the resident state";
  EXPECT_FALSE(s.game_cpu_percent);
  EXPECT_EQ(s.background_cpu_percent, s.system_cpu_percent);
}

TEST_F(SystemTelemetryTest, OddlyReportedItemsKeepTheLastValueAreClampedOrAveraged) {
  busy_game_on(2);
  // The item is missing from the very first read, so there is no earlier value to keep and
  // processor 7 shows 0.
  pdh_->edit = without("0,7");
  ASSERT_TRUE(pass());
  const SystemTelemetry opened = sample();
  EXPECT_EQ(opened.logical_cpu_percent[7], 0.0) << "not seen since the query opened";
  const double busy = opened.logical_cpu_percent[2];

  // Each change tests one rule: an invalid status keeps the old value, 130 is cut to 100, -4 is
  // raised to 0, and removing "_Total" forces the mean to be used.
  pdh_->edit = [](std::vector<PdhInstanceValue>& items) {
    std::erase_if(items, [](const PdhInstanceValue& v) { return v.name == "_Total"; });
    for (PdhInstanceValue& v : items) {
      if (v.name == "0,2") v.cstatus = platform::pdh::kCstatusInvalidData;
      if (v.name == "0,5") v.value = 130;
      if (v.name == "0,6") v.value = -4;
      if (v.name == "0,_Total") v.value = 99;  // a group's total is no processor
    }
  };
  const SystemTelemetry odd = sample();
  ASSERT_EQ(odd.logical_cpu_percent.size(), 16u);
  EXPECT_EQ(odd.logical_cpu_percent[2], busy) << "an invalid item keeps the processor's last value";
  EXPECT_EQ(odd.logical_cpu_percent[5], 100.0);
  EXPECT_EQ(odd.logical_cpu_percent[6], 0.0);
  double sum = 0;
  for (double v : odd.logical_cpu_percent) sum += v;
  // The mean is taken over all 16 values as shown, including the one kept and the two clamped. The
  // 99 of the group total must not enter it.
  EXPECT_DOUBLE_EQ(odd.system_cpu_percent, sum / 16) << "without _Total, the mean";
}

TEST_F(SystemTelemetryTest, AGameJustStartedGivesNullSplitsOnceThenItsShare) {
  ASSERT_TRUE(pass());
  EXPECT_FALSE(sample().game_active);
  const auto pid = start_game({100, 100});
  games_running({pid});
  // A share needs two readings of the game's CPU time. Until the second, background is null as
  // well, because what the game used is not yet known.
  const SystemTelemetry first = sample();
  EXPECT_TRUE(first.game_active);
  EXPECT_FALSE(first.game_cpu_percent || first.background_cpu_percent) << "no earlier reading of the game";
  const SystemTelemetry next = sample();
  ASSERT_TRUE(next.game_cpu_percent && next.background_cpu_percent);
  // Two full threads are 200 percent of one processor, and divided by 16 that is 12.5 percent of
  // the machine.
  EXPECT_NEAR(*next.game_cpu_percent, 200.0 / 16, 0.5) << "two busy threads of sixteen processors";
  EXPECT_NEAR(*next.background_cpu_percent, next.system_cpu_percent - *next.game_cpu_percent, 1e-9);

  games_running({pid, 999'999});  // a pid that cannot be opened is skipped
  EXPECT_NEAR(*sample().game_cpu_percent, 200.0 / 16, 0.5);
}

TEST(CpuSplitTest, GamesAboveTheTotalLeaveNoNegativeBackground) {
  struct Case {
    bool games;
    std::optional<double> game;
    std::optional<double> background_expected, game_expected;
  };
  // The total is 20 in each case. A game reading of 5 leaves 15, while 30 leaves 0 and not -10,
  // and the game's own value is not cut down to the total. With games running but no reading, both
  // are null.
  const Case cases[] = {
      {false, std::nullopt, 20.0, std::nullopt},
      {true, std::nullopt, std::nullopt, std::nullopt},
      {true, 5.0, 15.0, 5.0},
      {true, 30.0, 0.0, 30.0},
  };
  for (const Case& c : cases) {
    const CpuSplit split = split_cpu(20.0, c.games, c.game);
    EXPECT_EQ(split.background, c.background_expected);
    EXPECT_EQ(split.game, c.game_expected);
  }
}

TEST_F(SystemTelemetryTest, AFailedCollectGivesOneErrorRecordThenFiveQuietSecondsThenSamples) {
  ASSERT_TRUE(pass());
  (void)sample();
  faults().fail_next("PdhCollectQueryData", platform::pdh::kCstatusInvalidData);
  auto failed = pass();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "PDH 采样失败: 0xC0000BBA");
  EXPECT_FALSE(sampler_.pdh_query) << "the query is closed";
  // The failure sets a pause of 5 seconds. These four passes fall 1 to 4 seconds after it and
  // return neither an error nor a sample. The pass after the loop falls exactly on the fifth
  // second and may open the query again.
  for (int second = 1; second < 5; ++second) {
    auto quiet = pass();
    ASSERT_TRUE(quiet);
    EXPECT_FALSE(*quiet) << second;
  }
  auto reopened = pass();
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(*reopened) << "the re-initialisation is silent";
  // The reopening pass was again only a baseline, so samples return with the pass after it.
  EXPECT_TRUE(sample().available);
}

TEST_F(SystemTelemetryTest, OpeningFailuresNameTheStepAndItsStatus) {
  struct Case {
    const char* operation;
    std::uint32_t status;
    const char* message;
  };
  const Case cases[] = {
      {"PdhOpenQueryW", platform::pdh::kInvalidArgument, "PdhOpenQueryW 失败: 0xC0000BBD"},
      {"PdhAddEnglishCounterW", platform::pdh::kCstatusNoObject, "添加逐处理器 PDH 计数器失败: 0xC0000BB8"},
      {"PdhCollectQueryData", platform::pdh::kNoData, "初始化 PDH 采样失败: 0x800007D5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // A fresh sampler has neither a query nor a pause. Without this, the pause left by the
    // previous case would keep the pass from reaching the step that is to fail.
    sampler_ = {};
    faults().fail_next(c.operation, c.status);
    auto failed = pass();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, c.message);
    EXPECT_FALSE(sampler_.pdh_query);
    // pass() has already moved the clock on by one of the five seconds, so four remain.
    EXPECT_EQ(sampler_.next_due_ns, clock_.monotonic_ns() + 4'000'000'000u) << "5 s from the failed pass";
  }
}

TEST_F(SystemTelemetryTest, AHiddenWindowClosesTheQueryAndSendsNothing) {
  ASSERT_TRUE(pass());
  (void)sample();
  auto hidden = pass(false);
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(*hidden);
  EXPECT_FALSE(sampler_.pdh_query);
  // The kept values go with the query. Otherwise an item that is missing after the reopening could
  // show a load from before the window was hidden.
  EXPECT_TRUE(sampler_.last_values.empty());
  auto back = pass();
  ASSERT_TRUE(back);
  // Hiding sets no pause, unlike a failure: the next shown pass opens the query at once and gives
  // the baseline.
  EXPECT_FALSE(*back) << "shown again: the query opens first";
  EXPECT_TRUE(sample().available);
}

// A name without a comma is a processor of group 0, and a plus sign is accepted. Totals, negative
// numbers, a third part, a leading space and a group of 70000, too large for 16 bits, give
// nothing, so such items are not taken for processors.
TEST(ProcessorInstanceTest, GroupAndNumberOrNothing) {
  const std::vector<std::pair<std::string, std::optional<ProcessorKey>>> cases = {
      {"0,5", ProcessorKey{0, 5}},     {"1,63", ProcessorKey{1, 63}}, {"+1,+2", ProcessorKey{1, 2}},
      {"7", ProcessorKey{0, 7}},       {"0,_Total", std::nullopt},    {"_Total", std::nullopt},
      {"70000,1", std::nullopt},       {"1,-2", std::nullopt},        {"", std::nullopt},
      {"1,2,3", std::nullopt},         {" 1,2", std::nullopt},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(parse_processor_instance(name), key) << name;
}

}  // namespace
}  // namespace kova::games::resident
