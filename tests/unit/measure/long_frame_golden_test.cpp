// A recorded long-frame kernel trace (the trace session's golden result) against a
// frame timeline with two long frames, through the windows, the system correlation
// and the classification, compared with a hand-checked expected file.
//
// The trace runs one second on a 10 MHz counter from tick 10,000,000: DPC beta.sys
// 5 µs at 0.01 ms, ISRs alpha.sys 2 µs at 0.02 ms and <unresolved> 3 µs at 0.03 ms;
// Ready-Waits 0.10-0.15 ms and 0.25-0.30 ms (thread 7100) and 0.4-1000 ms (7104);
// file I/O at 0.60-0.66 ms. The frames are 10 ms every 10 ms from the same tick,
// with 40 ms at 0 ms and 30 ms at 500 ms, so the windows are [0, 90] and [450, 580].
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "games/runtime_activity/activity_timeline.h"
#include "json/json.h"
#include "measure/longframe/candidate_classification.h"
#include "measure/longframe/diagnostic_report.h"
#include "measure/stats.h"
#include "measure/trace/long_frame_system_trace.h"
#include "support/sim_test.h"

namespace kova::measure {
namespace {

template <class T>
T decoded(const json::Value& value) {
  auto out = json::decode<T>(value);
  EXPECT_TRUE(out) << out.error().message;
  return out.value_or(T{});
}

// The trace result as the trace session's golden file writes it.
LongFrameTraceResult read_trace_result(const json::Value& v) {
  LongFrameTraceResult trace;
  for (const auto& e : *v.find("interrupts")->as_array())
    trace.interrupts.push_back({*e.find("driver")->as_string(), *e.find("qpc")->as_i64(),
                                *e.find("duration_us")->as_f64(), *e.find("is_isr")->as_bool()});
  trace.cpu_timeline = decoded<CpuSchedulingTimeline>(*v.find("cpu_timeline"));
  const json::Value& io = *v.find("file_io");
  FileIoTimeline file_io;
  file_io.events = decoded<std::vector<FileIoEvent>>(*io.find("events"));
  for (const auto& m : *io.find("processes")->as_object())
    file_io.processes[static_cast<std::uint32_t>(std::stoul(m.key))] =
        decoded<FileIoProcessEntry>(m.value);
  file_io.unattributed_events = *io.find("unattributed_events")->as_u64();
  file_io.dropped_events = *io.find("dropped_events")->as_u64();
  file_io.target_pid = static_cast<std::uint32_t>(*io.find("target_pid")->as_u64());
  trace.file_io = std::move(file_io);
  trace.qpc_frequency_hz = *v.find("qpc_frequency_hz")->as_i64();
  trace.start_qpc = *v.find("start_qpc")->as_i64();
  trace.end_qpc = *v.find("end_qpc")->as_i64();
  trace.events_lost = static_cast<std::uint32_t>(*v.find("events_lost")->as_u64());
  return trace;
}

TEST(LongFrameGolden, ARecordedTraceGivesItsHandCheckedCorrelationAndCandidates) {
  auto recorded = json::parse(testing::read_host_file(testing::fixture_file("etw/long_frame.expected.json")));
  ASSERT_TRUE(recorded) << recorded.error().message;
  const LongFrameTraceResult trace = read_trace_result(*recorded);

  std::vector<FrameTimelinePoint> timeline;
  for (std::uint64_t i = 0; i < 100; ++i)
    timeline.push_back({10'000'000 + i * 100'000, i == 0 ? 40.0 : i == 50 ? 30.0 : 10.0});
  Stats stats;  // only these three are read: the boundary is max(12, 10 + 3 × 0)
  stats.p99 = 12;
  stats.p75 = 10;
  stats.iqr = 0;
  auto windows = build_long_frame_windows(timeline, stats, 10'000'000);
  ASSERT_TRUE(windows) << windows.error().message;

  LongFrameDiagnosticReport report;
  report.qpc_frequency_hz = 10'000'000;
  report.frame_origin_qpc = windows->frame_origin_qpc;
  report.long_frame_incidents = windows->incidents;
  report.max_frame_ms = 40;
  report.p99_frame_ms = 12;
  // The slowest frame's row: GPU work 30 of 40 ms with little waiting.
  report.cpu_busy_ms = 5;
  report.cpu_wait_ms = 2;
  report.gpu_busy_ms = 30;
  report.gpu_wait_ms = 1;
  report.display_latency_ms = 12;
  const games::ActivityTimeline no_writes;
  report.system_correlation =
      correlate_system_events(trace, report.frame_origin_qpc, report.qpc_frequency_hz,
                              report.long_frame_incidents, {no_writes, 4242});
  report.candidate_classification = classify_long_frame_candidates(report);

  const json::Value both = json::Value::map(
      {{"system_correlation", encode_system_correlation(report.system_correlation)},
       {"candidate_classification",
        encode_candidate_classification(report.candidate_classification)}});
  const std::string actual = json::write_pretty(both) + "\n";
  const std::string golden = testing::fixture_file("longframe/golden_correlation.expected.json");
  if (std::getenv("KOVA_UPDATE_GOLDEN")) testing::write_host_file(golden, actual);
  EXPECT_EQ(actual, testing::read_host_file(golden));

  // The figures worked out by hand, so the golden file cannot drift unnoticed.
  const auto& sc = report.system_correlation;
  ASSERT_EQ(sc.status, "DPC/ISR 时间线可用");
  EXPECT_EQ(sc.capture_duration_ms, 1000.0);
  EXPECT_EQ(sc.total_dpc_events, 1u);
  EXPECT_EQ(sc.total_isr_events, 2u);
  ASSERT_EQ(sc.incident_correlations.size(), 2u);
  EXPECT_EQ(sc.incident_correlations[0].top_driver, "beta.sys");
  EXPECT_EQ(sc.incident_correlations[0].isr_total_us, 5.0);
  EXPECT_DOUBLE_EQ(*sc.incident_correlations[0].dpc_density_ratio, 1000.0 / 90.0);
  EXPECT_EQ(sc.incident_correlations[1].top_driver, std::nullopt);
  EXPECT_EQ(sc.incident_correlations[1].dpc_density_ratio, 0.0);
  EXPECT_NEAR(sc.scheduler_correlation.total_ready_wait_ms, 999.7, 1e-9);
  EXPECT_NEAR(sc.scheduler_correlation.incident_correlations[0].ready_wait_ms, 89.7, 1e-9);
  EXPECT_NEAR(sc.scheduler_correlation.incident_correlations[1].ready_wait_ms, 130.0, 1e-9);
  const auto& io = sc.disk_io_correlation.incident_correlations.at(0);
  EXPECT_EQ(io.read_bytes + io.write_bytes, 12'964u);
  EXPECT_EQ(io.target_game_bytes, 4'160u);
  EXPECT_EQ(io.protected_bytes, 8'192u);
  EXPECT_EQ(io.unidentified_bytes, 612u);
  EXPECT_EQ(sc.tool_activity_correlation.capture_write_count, 0u);
  // DPC density is raised but its 5 µs peak is no evidence; the I/O is raised but
  // only by the game, a protected and two unidentified processes: GPU work remains.
  const auto& cc = report.candidate_classification;
  ASSERT_EQ(cc.candidates.size(), 1u);
  EXPECT_EQ(cc.candidates[0].category, "GPU 渲染压力");
  EXPECT_EQ(cc.candidates[0].confidence, "中");
  EXPECT_EQ(cc.candidates[0].support_evidence,
            std::vector<std::string>{"GPU 工作 30.000 ms，占最大帧 40.000 ms 的 75%"});
}

}  // namespace
}  // namespace kova::measure
