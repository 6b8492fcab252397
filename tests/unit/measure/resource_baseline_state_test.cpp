// The resource measurement state: one measurement at a time, one comparable report
// per mode, and a revision that counts every change.
#include <gtest/gtest.h>

#include "measure/resource/resource_baseline_state.h"

namespace kova::measure {
namespace {

// Drives ResourceBaselineState through begin, record and finish, and WindowReturnState through
// begin and complete, and compares the snapshots they give. report() builds a result with a chosen
// mode and eligibility and puts a tag in its capture time; tags() reads those back, so a test sees
// which reports were kept and in which order. A begin is refused while a measurement runs, so a
// test that begins twice has to finish in between.
ResourceSnapshot report(SampleMode mode, bool eligible, std::uint64_t tag) {
  ResourceSnapshot s;
  s.captured_at_unix_ms = tag;
  ResourceMeasurement m;
  m.mode = mode;
  m.comparison_eligible = eligible;
  s.context = m;
  return s;
}

std::vector<std::uint64_t> tags(const std::vector<ResourceSnapshot>& reports) {
  std::vector<std::uint64_t> out;
  for (const auto& r : reports) out.push_back(r.captured_at_unix_ms);
  return out;
}

TEST(ResourceBaselineState, EmptyStatusIsAllNulls) {
  ResourceBaselineState baseline;
  WindowReturnState returns;
  // The status joins both states in one object. The exact text pins the member order, and that an
  // absent value is written as null and not left out.
  EXPECT_EQ(json::to_compact(runtime_resource_baseline_status(baseline, returns)),
            R"({"busy":false,"mode":null,"revision":0,"reports":[],"last_report":null,"error":null,)"
            R"("completion_warning":null,"return_latency_ms":null,"return_timing_error":null,)"
            R"("window_return":null,"check_progress":null,"trace":null})");
}

TEST(ResourceBaselineState, EveryChangeCountsOnceAndARefusedBeginChangesNothing) {
  ResourceBaselineState state;
  ASSERT_TRUE(state.begin_resource_measurement(SampleMode::Visible));
  EXPECT_EQ(state.revision(), 1u);
  // The text includes the revision, so comparing it also proves that the refused begin wasn't
  // counted.
  const auto before = json::to_compact(state.snapshot_resource_baseline_state());
  auto refused = state.begin_resource_measurement(SampleMode::Tray);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kMeasurementBusy);
  EXPECT_EQ(json::to_compact(state.snapshot_resource_baseline_state()), before);
  // The measurement began as Visible, while the progress and the report name Tray. The mode
  // checked at the end is therefore the later one, not that of the begin.
  state.set_resource_check_progress(SampleMode::Tray, "p");
  state.record_resource_measurement(report(SampleMode::Tray, true, 1));
  state.finish_resource_measurement(std::nullopt, ReturnUntouched{});
  const auto after = state.snapshot_resource_baseline_state();
  // Begin, progress, record and finish make 4; the refused begin adds nothing.
  EXPECT_EQ(after.revision, 4u);
  EXPECT_FALSE(after.busy);
  EXPECT_FALSE(after.check_progress);
  EXPECT_EQ(after.mode, SampleMode::Tray) << "the finished measurement's mode stays";
}

TEST(ResourceBaselineState, KeepsOneComparableReportPerModeInRecordedOrder) {
  ResourceBaselineState state;
  state.record_resource_measurement(report(SampleMode::Visible, true, 1));
  state.record_resource_measurement(report(SampleMode::Tray, true, 2));
  // The second Tray report, 3, takes the place of 2, while the Visible report, 1, is left alone.
  state.record_resource_measurement(report(SampleMode::Tray, true, 3));
  EXPECT_EQ(tags(state.snapshot_resource_baseline_state().reports), (std::vector<std::uint64_t>{1, 3}));

  // Report 4 has the mode of report 1 but isn't comparable, so it doesn't push 1 out; it shows up
  // as the last report only.
  state.record_resource_measurement(report(SampleMode::Visible, false, 4));
  auto s = state.snapshot_resource_baseline_state();
  EXPECT_EQ(tags(s.reports), (std::vector<std::uint64_t>{1, 3})) << "a report that is not comparable stays out";
  EXPECT_EQ(s.last_report->captured_at_unix_ms, 4u);

  state.record_resource_measurement(std::unexpected(Error{"坏了"}));
  s = state.snapshot_resource_baseline_state();
  EXPECT_EQ(s.error, "坏了");
  EXPECT_EQ(s.last_report->captured_at_unix_ms, 4u) << "a failure never replaces a result";
  EXPECT_EQ(tags(s.reports), (std::vector<std::uint64_t>{1, 3}));
}

TEST(ResourceBaselineState, AFailureShowsUntilTheNextBeginOrRecordedReport) {
  ResourceBaselineState state;
  // Recorded with no begin before it: a result is taken even when no measurement is running.
  state.record_resource_measurement(std::unexpected(Error{"坏了"}));
  ASSERT_TRUE(state.begin_resource_measurement(SampleMode::Visible));
  EXPECT_FALSE(state.snapshot_resource_baseline_state().error) << "a begin clears it";
  state.record_resource_measurement(std::unexpected(Error{"又坏了"}));
  EXPECT_EQ(state.snapshot_resource_baseline_state().error, "又坏了");
  // Even a report that isn't comparable clears the error, since the measurement itself succeeded.
  state.record_resource_measurement(report(SampleMode::Visible, false, 1));
  EXPECT_FALSE(state.snapshot_resource_baseline_state().error) << "a recorded report clears it";
}

TEST(ResourceBaselineState, OnlyATrayBeginClearsTheReturnOutcome) {
  ResourceBaselineState state;
  ASSERT_TRUE(state.begin_resource_measurement(SampleMode::Tray));
  state.finish_resource_measurement("显示窗口失败：x", std::uint64_t{120});
  auto s = state.snapshot_resource_baseline_state();
  EXPECT_EQ(s.completion_warning, "显示窗口失败：x");
  ASSERT_TRUE(state.begin_resource_measurement(SampleMode::Visible));
  s = state.snapshot_resource_baseline_state();
  // The 120 ms came from the Tray measurement and outlives the Visible begin.
  EXPECT_EQ(s.return_latency_ms, 120u);
  EXPECT_FALSE(s.completion_warning) << "every begin clears the warning";
  // Without this finish the next begin would be refused as busy.
  state.finish_resource_measurement(std::nullopt, ReturnUntouched{});
  ASSERT_TRUE(state.begin_resource_measurement(SampleMode::Tray));
  s = state.snapshot_resource_baseline_state();
  EXPECT_FALSE(s.return_latency_ms);
  EXPECT_FALSE(s.return_timing_error);
}

TEST(WindowReturnStateRecord, PendingReturnKeepsItsSequenceAndOnlyItsOwnResultCompletesIt) {
  WindowReturnState state;
  EXPECT_EQ(state.begin(100), 1u);
  EXPECT_FALSE(state.begin(200)) << "a pending return goes on";
  // Sequence 2 hasn't been handed out yet, so its result must not end the pending return 1.
  state.complete(2, ReturnOutcome(std::uint64_t{9}));
  EXPECT_TRUE(state.snapshot()->pending);
  state.complete(1, ReturnOutcome(std::uint64_t{42}));
  // The time is still 100, so the refused begin(200) didn't overwrite it, and the 9 of the foreign
  // result left no trace.
  EXPECT_EQ(json::to_compact(*state.snapshot()),
            R"({"sequence":1,"pending":false,"elapsed_ms":42,"error":null,"captured_at_unix_ms":100})");
  // A refused begin uses up no number: the next one is 2, not 3. The new return starts without the
  // old elapsed time.
  EXPECT_EQ(state.begin(300), 2u);
  EXPECT_EQ(state.snapshot()->captured_at_unix_ms, 300u);
  EXPECT_FALSE(state.snapshot()->elapsed_ms);
}

}  // namespace
}  // namespace kova::measure
