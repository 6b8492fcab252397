// The system event correlation over small hand-made traces: windows on a 10 MHz
// counter whose origin is 1,000,000 ticks, so a tick is 0.1 µs and 10,000 ticks are
// one millisecond of the frame timeline.
#include "measure/longframe/system_correlation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "games/runtime_activity/activity_timeline.h"
#include "measure/longframe/long_frame_windows.h"
#include "measure/trace/long_frame_system_trace.h"

namespace kova::measure {
namespace {

constexpr std::uint64_t kSystemOrigin = 1'000'000;
constexpr std::uint64_t kQpcFrequency = 10'000'000;

std::int64_t at_ms(double ms) {
  return static_cast<std::int64_t>(kSystemOrigin) + std::llround(ms * 10'000.0);
}

LongFrameWindow window(std::uint64_t rank, double context_start_ms, double context_end_ms) {
  LongFrameWindow w;
  w.rank = rank;
  w.context_start_ms = context_start_ms;
  w.context_end_ms = context_end_ms;
  return w;
}

InterruptEvent dpc(const char* driver, double ms, double us) {
  return {driver, at_ms(ms), us, false};
}
InterruptEvent isr(const char* driver, double ms, double us) {
  return {driver, at_ms(ms), us, true};
}

// One second of capture from the origin, the sub-timelines missing with their reasons.
LongFrameTraceResult trace_of(std::vector<InterruptEvent> interrupts) {
  LongFrameTraceResult trace;
  trace.interrupts = std::move(interrupts);
  trace.cpu_timeline = std::string("没有调度时间线");
  trace.file_io = std::string("没有文件 I/O 时间线");
  trace.qpc_frequency_hz = kQpcFrequency;
  trace.start_qpc = static_cast<std::int64_t>(kSystemOrigin);
  trace.end_qpc = at_ms(1000);
  return trace;
}

class SystemCorrelationTest : public ::testing::Test {
 protected:
  SystemCorrelationReport correlate(const LongFrameTraceResult& trace,
                                    const std::vector<LongFrameWindow>& windows,
                                    std::uint64_t origin = kSystemOrigin,
                                    std::uint64_t frequency = kQpcFrequency) {
    return correlate_system_events(trace, origin, frequency, windows, {activity_, 4242});
  }
  games::ActivityTimeline activity_;
};

TEST_F(SystemCorrelationTest, EventsAtBothEndsOfTheContextRangeAreInsideAndOthersAreNot) {
  // Window [10, 20] ms: events at 10 and 20 count, 9.9999 and 20.0001 do not; one
  // before the origin has a negative time.
  const auto trace =
      trace_of({dpc("a.sys", 9.9999, 1), dpc("a.sys", 10, 30), isr("b.sys", 15, 40),
                dpc("c.sys", 20, 20), isr("b.sys", 20.0001, 1), dpc("z.sys", -5, 1000)});
  const auto report = correlate(trace, {window(1, 10, 20)});
  ASSERT_EQ(report.status, "DPC/ISR 时间线可用");
  EXPECT_EQ(report.total_dpc_events + report.total_isr_events, trace.interrupts.size());
  EXPECT_EQ(report.total_dpc_events, 4u);
  EXPECT_EQ(report.total_isr_events, 2u);
  EXPECT_EQ(report.capture_duration_ms, 1000.0);
  EXPECT_EQ(report.baseline_dpc_per_second, 4.0);
  EXPECT_EQ(report.baseline_isr_per_second, 2.0);
  ASSERT_EQ(report.incident_correlations.size(), 1u);
  const auto& row = report.incident_correlations[0];
  EXPECT_EQ(row.incident_rank, 1u);
  EXPECT_EQ(row.dpc_count, 2u);
  EXPECT_EQ(row.isr_count, 1u);
  EXPECT_EQ(row.dpc_total_us, 50.0);
  EXPECT_EQ(row.isr_total_us, 40.0);
  EXPECT_EQ(row.max_dpc_us, 30.0);
  EXPECT_EQ(row.max_isr_us, 40.0);
  EXPECT_EQ(row.context_duration_ms, 10.0);
  EXPECT_EQ(row.dpc_per_second, 200.0);
  EXPECT_EQ(row.isr_per_second, 100.0);
  EXPECT_EQ(row.dpc_density_ratio, 50.0);
  EXPECT_EQ(row.isr_density_ratio, 50.0);
  EXPECT_EQ(row.top_driver, "b.sys");  // 40 µs against a.sys's 30 and c.sys's 20
  EXPECT_TRUE(report.unavailable_reasons.empty());
}

TEST_F(SystemCorrelationTest, EqualDriverTotalsKeepTheDriverSeenFirst) {
  for (const auto& [first, second] : {std::pair{"x.sys", "y.sys"}, std::pair{"y.sys", "x.sys"}}) {
    const auto report = correlate(
        trace_of({dpc(first, 1, 10), isr(second, 2, 4), dpc(second, 3, 6)}), {window(1, 0, 10)});
    EXPECT_EQ(report.incident_correlations.at(0).top_driver, first);
  }
}

TEST_F(SystemCorrelationTest, WindowsWithoutEventsOrLengthAndCapturesWithoutDpcs) {
  const auto trace = trace_of({isr("b.sys", 500, 7)});
  const auto report = correlate(trace, {window(1, 10, 20), window(2, 30, 30), window(3, 40, 35)});
  ASSERT_EQ(report.incident_correlations.size(), 3u);
  EXPECT_EQ(report.baseline_dpc_per_second, 0.0);
  const auto& empty = report.incident_correlations[0];
  EXPECT_EQ(empty.dpc_count + empty.isr_count, 0u);
  EXPECT_EQ(empty.max_isr_us, 0.0);
  EXPECT_EQ(empty.dpc_density_ratio, std::nullopt);  // no DPC in the whole capture
  EXPECT_EQ(empty.isr_density_ratio, 0.0);           // a rate of 0 against a baseline of 1
  EXPECT_EQ(empty.top_driver, std::nullopt);
  for (int i : {1, 2}) {
    const auto& flat = report.incident_correlations[i];
    EXPECT_EQ(flat.dpc_per_second, 0.0) << i;
    EXPECT_EQ(flat.isr_per_second, 0.0) << i;
    EXPECT_EQ(flat.isr_density_ratio, std::nullopt) << i;
  }
  EXPECT_EQ(report.incident_correlations[2].context_duration_ms, -5.0);
}

TEST_F(SystemCorrelationTest, AnEmptyWindowListStillGivesTheTotals) {
  const auto report = correlate(trace_of({dpc("a.sys", 1, 1), dpc("a.sys", 2, 1)}), {});
  EXPECT_EQ(report.status, "DPC/ISR 时间线可用");
  EXPECT_TRUE(report.incident_correlations.empty());
  EXPECT_EQ(report.baseline_dpc_per_second, 2.0);
  EXPECT_EQ(report.tool_activity_correlation.status, "Brumel 策略写入时间线可用");
  EXPECT_TRUE(report.tool_activity_correlation.incident_correlations.empty());
  // The missing sub-timelines carry the trace's reasons.
  EXPECT_EQ(report.scheduler_correlation.unavailable_reasons,
            std::vector<std::string>{"没有调度时间线"});
  EXPECT_EQ(report.disk_io_correlation.unavailable_reasons,
            std::vector<std::string>{"没有文件 I/O 时间线"});
}

TEST_F(SystemCorrelationTest, LostEventsVoidEverythingWithTheirCount) {
  auto trace = trace_of({dpc("a.sys", 15, 500)});
  trace.events_lost = 4'000'000'000u;
  const auto report = correlate(trace, {window(1, 10, 20)});
  EXPECT_EQ(report.status, "证据不足");
  EXPECT_EQ(report.events_lost, 4'000'000'000u);
  EXPECT_EQ(report.total_dpc_events, 0u);
  EXPECT_EQ(report.capture_duration_ms, 0.0);
  EXPECT_EQ(report.baseline_dpc_per_second, 0.0);
  EXPECT_TRUE(report.incident_correlations.empty());
  EXPECT_EQ(report.scheduler_correlation.status, "证据不足");
  EXPECT_EQ(report.scheduler_correlation.unavailable_reasons,
            std::vector<std::string>{"系统事件跟踪丢失 4000000000 个事件，CPU 调度关联已作废"});
  EXPECT_EQ(report.disk_io_correlation.unavailable_reasons,
            std::vector<std::string>{"系统事件跟踪丢失 4000000000 个事件，文件 I/O 关联已作废"});
  EXPECT_EQ(report.tool_activity_correlation.status, "系统事件不完整，工具写入关联已作废");
  EXPECT_EQ(report.tool_activity_correlation.capture_write_count, 0u);
  EXPECT_EQ(report.unavailable_reasons,
            std::vector<std::string>{"系统事件跟踪丢失 4000000000 个事件，关联结果已作废"});
}

TEST_F(SystemCorrelationTest, UnalignedClocksAndEmptyCapturesGiveTheUnavailableForm) {
  struct Case {
    const char* name;
    std::uint64_t origin;
    std::uint64_t frequency;
    std::int64_t trace_frequency;
    std::int64_t end_minus_start;
    const char* reason;
  };
  const Case cases[] = {
      {"no frame origin", 0, kQpcFrequency, kQpcFrequency, 10'000'000, "帧时间线与系统事件 QPC 无法对齐"},
      {"unequal frequencies", kSystemOrigin, kQpcFrequency, kQpcFrequency + 1, 10'000'000,
       "帧时间线与系统事件 QPC 无法对齐"},
      {"no frequency at all", kSystemOrigin, 0, 0, 10'000'000, "帧时间线与系统事件 QPC 无法对齐"},
      {"end at the start", kSystemOrigin, kQpcFrequency, kQpcFrequency, 0, "系统事件采集时长无效"},
      {"end before the start", kSystemOrigin, kQpcFrequency, kQpcFrequency, -1, "系统事件采集时长无效"},
  };
  for (const Case& c : cases) {
    auto trace = trace_of({dpc("a.sys", 15, 500)});
    trace.qpc_frequency_hz = c.trace_frequency;
    trace.end_qpc = trace.start_qpc + c.end_minus_start;
    const auto report = correlate(trace, {window(1, 10, 20)}, c.origin, c.frequency);
    EXPECT_EQ(encode_system_correlation(report),
              encode_system_correlation(system_timeline_unavailable(c.reason)))
        << c.name;
  }
  const auto unavailable = system_timeline_unavailable("跟踪启动失败");
  EXPECT_EQ(unavailable.status, "证据不足");
  EXPECT_EQ(unavailable.events_lost, 0u);
  EXPECT_EQ(unavailable.scheduler_correlation.unavailable_reasons,
            std::vector<std::string>{"系统事件时间线不可用"});
  EXPECT_EQ(unavailable.disk_io_correlation.unavailable_reasons,
            std::vector<std::string>{"系统事件时间线不可用"});
  EXPECT_EQ(unavailable.tool_activity_correlation.status, "证据不足");
  EXPECT_EQ(unavailable.unavailable_reasons, std::vector<std::string>{"跟踪启动失败"});
}

TEST_F(SystemCorrelationTest, TheJsonFormSortsKeysAndWritesAbsentValuesAsNull) {
  const auto report = correlate(trace_of({isr("b.sys", 500, 7)}), {window(1, 10, 20)});
  const json::Value value = encode_system_correlation(report);
  std::vector<std::string> keys;
  for (const auto& m : *value.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "baseline_dpc_per_second", "baseline_isr_per_second", "capture_duration_ms",
                      "disk_io_correlation", "events_lost", "incident_correlations",
                      "scheduler_correlation", "status", "tool_activity_correlation",
                      "total_dpc_events", "total_isr_events", "unavailable_reasons"}));
  const json::Value& row = (*value.find("incident_correlations")->as_array())[0];
  EXPECT_TRUE(row.find("dpc_density_ratio")->is_null());
  EXPECT_TRUE(row.find("top_driver")->is_null());
  EXPECT_EQ(row.as_object()->front().key, "context_duration_ms");
}

}  // namespace
}  // namespace kova::measure
