// The timer resolution scan on the simulated machine, whose Sleep wakes on the ticks
// of the resolution in force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "measure/timer/timer_scan.h"
#include "timer_test_fixture.h"

namespace kova::testing {
namespace {

using measure::TimerPoint;
using measure::TimerScanResult;

// Runs the scan against the fixture's simulated platform and timer functions, and gathers in
// warnings_ what the scan reports without failing, so a test can check both the result and the
// warnings.
class TimerScanTest : public TimerTest {
 protected:
  Result<TimerScanResult> scan(double lower_ms, double upper_ms, std::uint64_t budget) {
    return measure::scan_timer_resolutions(
        platform(), timer(), lower_ms, upper_ms, budget,
        [this](const std::string& line) { warnings_.push_back(line); });
  }
  // Returns pointers into r.points in their stored order, so r must outlive them and its points
  // must not be resized meanwhile.
  static std::vector<const TimerPoint*> of_stage(const TimerScanResult& r,
                                                 const std::string& stage) {
    std::vector<const TimerPoint*> out;
    for (const auto& p : r.points)
      if (p.stage == stage) out.push_back(&p);
    return out;
  }
  std::vector<std::string> warnings_;
};

// The counts are for one pass, and the scan makes three: budget 96 gives 6 coarse samples per
// pass, so 18 in the point, and 12 fine ones, so 36.
struct BudgetCase {
  std::uint64_t budget;
  std::uint64_t coarse_per_pass;
  std::uint64_t fine_per_pass;
};

class ScanBudget : public TimerScanTest, public ::testing::WithParamInterface<BudgetCase> {};

// With a machine whose finest and coarsest resolution are one value, each stage has
// a single candidate, so its point holds every sample of the three passes.
TEST_P(ScanBudget, ScalesTheSamplesPerCandidateAndPass) {
  // 5000 units of 100 ns are 0.5 ms, so of the window 0.5 to 0.8 ms only the 0.5 ms request is
  // legal.
  set_timer_range(5000, 5000);
  auto r = scan(0.5, 0.8, GetParam().budget);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->points.size(), 2u);
  EXPECT_EQ(r->points[0].stage, "coarse");
  EXPECT_EQ(r->points[0].stats.count, 3 * GetParam().coarse_per_pass);
  EXPECT_EQ(r->points[1].stage, "fine");
  EXPECT_EQ(r->points[1].stats.count, 3 * GetParam().fine_per_pass);
  EXPECT_EQ(r->points[1].block_medians_ms.size(), 3u);
  EXPECT_EQ(r->best_ms, 0.5);
  EXPECT_TRUE(r->statistically_unique);
  // A single fine candidate has nothing to tie with, so the inner optional stays empty.
  EXPECT_FALSE(r->tied_range.range.has_value());
  EXPECT_EQ(r->requested_value_count, 1u);
  EXPECT_FALSE(r->platform_collapsed);
  EXPECT_FALSE(r->external_pressure);
  EXPECT_EQ(r->scan_passes, 3);
  EXPECT_EQ(r->selection_policy, measure::kTimerSelectionPolicy);
}

// 96 and 360 are the two ends of the accepted budget, so the refusals of 95 and 361 below mark its
// limits exactly.
INSTANTIATE_TEST_SUITE_P(Budgets, ScanBudget,
                         ::testing::Values(BudgetCase{96, 6, 12}, BudgetCase{200, 8, 16},
                                           BudgetCase{360, 12, 24}));

TEST_F(TimerScanTest, RefusesWhatItCannotScan) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    double lower_ms;
    std::uint64_t budget;
    std::string message;
  };
  // A row arms at most one fault or picks one bad argument, so the expected text shows which step
  // refused. The last window, 16.0 to 16.3 ms, lies wholly above the coarsest legal 15.6250 ms.
  const std::vector<Case> cases = {
      {"budget below", [] {}, 0.5, 95, "扫描预算必须在 96..=360"},
      {"budget above", [] {}, 0.5, 361, "扫描预算必须在 96..=360"},
      {"no counter", [&] { faults().fail_next("QueryPerformanceFrequency", 1); }, 0.5, 200,
       "QueryPerformanceFrequency 失败"},
      {"query fails", [&] { faults().fail_next("NtQueryTimerResolution", 0xC0000001); }, 0.5, 200,
       "NtQueryTimerResolution: 0xC0000001"},
      {"window above the legal range", [] {}, 16.0, 200,
       "本机合法范围 0.5000–15.6250 ms 不包含扫描区间"},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto r = scan(c.lower_ms, c.lower_ms + 0.3, c.budget);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    faults().clear();
  }
}

TEST_F(TimerScanTest, FindsTheLowestStablePlateauAndLeavesTheProcessAsItWas) {
  auto r = scan(0.5, 0.8, 96);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->legal_min_ms, 0.5);
  EXPECT_EQ(r->legal_max_ms, 15.625);
  const auto coarse = of_stage(*r, "coarse");
  const auto fine = of_stage(*r, "fine");
  ASSERT_EQ(coarse.size(), 31u);  // 0.50 .. 0.80 every 0.01 ms
  ASSERT_FALSE(fine.empty());
  // The fine grid lies within 0.02 ms of the coarse winner, every 0.002 ms.
  for (std::size_t i = 1; i < fine.size(); ++i)
    EXPECT_NEAR(fine[i]->requested_ms - fine[i - 1]->requested_ms, 0.002, 1e-9);
  // 0.04 ms is 0.02 ms on each side of the winner. A winner at 0.50 keeps only the upper half,
  // 0.50 to 0.52, because the grid is cut at the window.
  EXPECT_LE(fine.back()->requested_ms - fine.front()->requested_ms, 0.04 + 1e-9);
  EXPECT_GE(fine.front()->requested_ms, 0.5) << "the fine grid stays inside the window";
  // Coarse and fine points share one list ordered by request, so the two stages interleave and
  // have to be told apart by their stage text.
  EXPECT_TRUE(std::is_sorted(r->points.begin(), r->points.end(), [](const auto& a, const auto& b) {
    return a.requested_ms < b.requested_ms;
  }));
  // The best is a fine point, and no fine point lies below it among the tied ones.
  const auto best = std::find_if(fine.begin(), fine.end(),
                                 [&](const auto* p) { return p->requested_ms == r->best_ms; });
  ASSERT_NE(best, fine.end());
  if (r->tied_range.range) {
    EXPECT_EQ(r->tied_range.range->low, r->best_ms);
  }
  // A finer request than the Sleep needs does not make Sleep(1) slower than a coarse one.
  EXPECT_LT((*best)->stats.median, coarse.back()->stats.median);
  EXPECT_EQ(r->requested_value_count, r->actual_value_count);
  EXPECT_GT(r->elapsed_ms, 0u);

  // The scan holds a timer request and a raised priority while it runs. Neither may stay behind,
  // or later work in the process would run under them.
  EXPECT_EQ(host().ntdll_timer().request_of(self()), std::nullopt);
  EXPECT_EQ(self_process().priority_class, platform::priority::kNormalClass);
  EXPECT_EQ(self_process().power_throttling_control,
            platform::kPowerThrottlingIgnoreTimerResolution);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(TimerScanTest, AnotherProcessesFinerRequestIsExternalPressure) {
  const std::uint32_t other = machine().start_process({0, 0, "game.exe", "C:\\Games\\game.exe"});
  // Candidates coarser than 0.55 ms come back at 0.55 ms and are not sampled.
  host().ntdll_timer().outside_request(other, 5500);
  set_timer_range(5000, 6000);
  // The other process holds 0.55 ms and the finest request wins, so asking for 0.60 ms yields 0.55
  // ms. The limit of 0.555 lets through a fine request such as 0.552 but not 0.556.
  auto r = scan(0.5, 0.6, 96);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->external_pressure);
  for (const auto& p : r->points) EXPECT_LE(p.requested_ms, 0.555 + 1e-9) << p.requested_ms;

  // When every candidate is overruled no point is left to compare.
  host().ntdll_timer().outside_request(other, 5000);
  // At 0.50 ms the other request is finer than the whole window, whose lowest candidate is 0.52
  // ms.
  auto none = scan(0.52, 0.6, 96);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "没有获得可比较的计时器候选");
}

TEST_F(TimerScanTest, RequestAndReleaseFailures) {
  set_timer_range(5000, 5000);
  // Coarse stage: three passes of request + release; then the fine stage's first request fails.
  faults().fail_next("NtSetTimerResolution", 0xC000000D, 6);
  auto skipped = scan(0.5, 0.8, 96);
  ASSERT_TRUE(skipped) << skipped.error().message;
  // The first fine pass is lost, so two of three medians remain and stability over all passes
  // can't be claimed.
  EXPECT_EQ(skipped->points[1].block_medians_ms.size(), 2u);
  EXPECT_FALSE(skipped->stable_across_blocks);

  // Skipping one call lets the request through and hits the release. The same position with
  // another status, further down, is an error.
  faults().fail_next("NtSetTimerResolution", platform::ntstatus::kTimerResolutionNotSet, 1);
  EXPECT_TRUE(scan(0.5, 0.8, 96)) << "a release of a request Windows never set is not an error";

  faults().fail_next("NtSetTimerResolution", 0xC0000022, 1);
  auto released = scan(0.5, 0.8, 96);
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().message, "释放扫描计时器请求失败: 0.5000 ms");
}

TEST_F(TimerScanTest, AFailedPriorityRaiseWarnsAndTheScanGoesOn) {
  set_timer_range(5000, 5000);
  faults().fail_next("SetPriorityClass", platform::win32::kAccessDenied);
  auto r = scan(0.5, 0.8, 96);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "计时器隔离探针无法进入高优先级，结果可能更嘈杂");
}

TEST_F(TimerScanTest, ResultDocumentReadsBackWithEveryKey) {
  set_timer_range(5000, 5000);
  auto r = scan(0.5, 0.8, 96);
  ASSERT_TRUE(r);
  // The single candidate leaves the tie empty, so a pair is planted to exercise the two-number
  // array form.
  r->tied_range.range = measure::TiedRange{0.5, 0.504};
  const std::string text = json::to_pretty(*r);
  EXPECT_NE(text.find("\"tied_range\": [\n    0.5,\n    0.504\n  ]"), std::string::npos)
      << text.substr(0, 400);
  auto back = json::decode_text<TimerScanResult>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->tied_range, r->tied_range);
  EXPECT_EQ(back->points.size(), r->points.size());

  // Every key is required, tied_range included (null is its empty form).
  for (const char* bad :
       {R"("tied_range": [0.5])", R"("tied_range": "x")", R"("tied_rang": null)"}) {
    // The three texts give an array of one number, a string, and a misspelled key that leaves the
    // real one missing.
    json::Value doc = json::encode(*r);
    auto patched = json::write_compact(doc);
    const auto at = patched.find("\"tied_range\":[0.5,0.504]");
    ASSERT_NE(at, std::string::npos);
    patched.replace(at, std::string("\"tied_range\":[0.5,0.504]").size(), bad);
    EXPECT_FALSE(json::decode_text<TimerScanResult>(patched)) << bad;
  }
  r->tied_range.range.reset();
  auto null_range = json::decode_text<TimerScanResult>(json::to_compact(*r));
  ASSERT_TRUE(null_range) << null_range.error().message;
  EXPECT_FALSE(null_range->tied_range.range);
}

}  // namespace
}  // namespace kova::testing
