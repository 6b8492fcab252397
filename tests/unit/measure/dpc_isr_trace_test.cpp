// The DPC/ISR latency trace against recorded kernel traces and the simulated machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stop_token>

#include "core/byte_fields.h"
#include "json/writer.h"
#include "measure/trace/etw_dpc.h"
#include "measure/trace/trace_properties.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sim/trace/sim_event_trace.h"
#include "support/sim_test.h"

namespace kova::measure {
namespace {

class DpcIsrTraceTest : public testing::SimTest {
 protected:
  void arm(const std::string& kevt) {
    const std::string answer = platform::sim::SimControl(machine(), &faults())
                                   .handle(json::write_compact(json::Value::object({{"op", "etw"}, {"replay", kevt}})));
    ASSERT_FALSE(platform::sim::is_control_error(answer)) << answer;
  }
  DpcIsrTrace trace_;
};

TEST_F(DpcIsrTraceTest, AGoldenTraceGivesItsHandCheckedReport) {
  // Images: one loaded after its first DPC, one in user space, one too short, one
  // whose name ends in a separator, two with one base. PerfInfo: opcode 66, a start
  // tick after the stamp, a record under 16 and one under 8 bytes, 68 and 69 of one
  // driver, a routine in no image; three lost events.
  arm(testing::read_host_file(testing::fixture_file("etw/dpc_isr.kevt")));
  auto report = measure_dpc_isr_run(platform(), trace_, 2);
  ASSERT_TRUE(report) << report.error().message;
  const std::string actual = json::write_pretty(serialize_dpc_isr_report(*report)) + "\n";
  const std::string golden = testing::fixture_file("etw/dpc_isr.expected.json");
  if (std::getenv("KOVA_UPDATE_GOLDEN")) testing::write_host_file(golden, actual);
  EXPECT_EQ(actual, testing::read_host_file(golden));
  // A second run starts from an empty state.
  auto again = measure_dpc_isr_run(platform(), trace_, 0);
  ASSERT_TRUE(again);
  for (const auto& list : {again->dpc, again->isr, again->isr_msi})
    for (const auto& entry : list) EXPECT_NE(entry.driver, "alpha.sys");
}

// A quit meets a long collection: it ends within a moment of the stop, with the
// kernel session stopped and the quit's text instead of a report.
TEST_F(DpcIsrTraceTest, AStopEndsTheCollectionAndItsSession) {
  std::stop_source ending;
  const auto start = clock_.monotonic_ns();
  clock_.set_after_sleep([&] {
    if (clock_.monotonic_ns() - start >= 2'000'000'000u) ending.request_stop();
  });
  auto report = measure_dpc_isr_run(platform(), trace_, 600, ending.get_token());
  clock_.set_after_sleep(nullptr);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, kDpcIsrStoppedByQuit);
  EXPECT_LT(clock_.monotonic_ns() - start, 3'000'000'000u) << "collected on past the stop";
  const bool session_left = machine().with_state(platform::sim::MachineArea::traces, [](const auto& s) {
    return std::ranges::any_of(s.traces.sessions, [](const auto& x) { return x.name == "BrumelDpcIsr"; });
  });
  EXPECT_FALSE(session_left);
  // The next run is not refused as overlapping.
  EXPECT_TRUE(measure_dpc_isr_run(platform(), trace_, 0));
}

TEST_F(DpcIsrTraceTest, ThePropertyBlockHoldsTheOffsetsWindowsReads) {
  const auto b = build_trace_properties(kDpcIsrBlock, kDpcIsrSessionName, 0x65, 0x2000100);
  ASSERT_EQ(b.size(), 632u);
  struct Field {
    std::size_t at;
    std::uint32_t value;
  };
  for (const Field& f : {Field{0, 632}, Field{40, 1}, Field{44, 0x20000}, Field{48, 256}, Field{52, 32},
                         Field{56, 128}, Field{64, 0x2000100}, Field{72, 0x65}, Field{112, 376}, Field{116, 120}})
    EXPECT_EQ(read_field<std::uint32_t>(std::span<const std::uint8_t>(b), f.at), f.value) << "offset " << f.at;
  const std::u16string name = u"BrumelDpcIsr";
  std::vector<std::uint8_t> expected(632, 0);
  std::memcpy(expected.data(), b.data(), 120);  // the fields checked above
  std::memcpy(expected.data() + 120, name.data(), name.size() * 2);
  EXPECT_EQ(b, expected);  // everything else zero, the name's zero unit included
}

TEST_F(DpcIsrTraceTest, DriversWithEqualCountsKeepTheOrderFirstSeen) {
  DriverDurations d;
  for (const auto& [driver, us] : std::vector<std::pair<std::string, double>>{
           {"c.sys", 1}, {"a.sys", 2}, {"b.sys", 3}, {"a.sys", 4}, {"b.sys", 150}, {"d.sys", 5}})
    d.add(driver, us);
  const auto stats = dpc_isr_driver_stats(d);
  std::vector<std::string> order;
  for (const auto& s : stats) order.push_back(s.driver);
  EXPECT_EQ(order, (std::vector<std::string>{"a.sys", "b.sys", "c.sys", "d.sys"}));
  EXPECT_EQ(stats[1].stats.over_threshold, 1u);
  EXPECT_EQ(stats[1].stats.threshold, 100.0);
}

TEST_F(DpcIsrTraceTest, FailuresEndTheRunWithTheirMessageAndLeaveNoSession) {
  struct Case {
    const char* operation;
    std::string message;
  };
  for (const Case& c : {Case{"QueryPerformanceFrequency", "QueryPerformanceFrequency failed"},
                        Case{"StartTraceW", "StartTraceW failed: 5"}, Case{"OpenTraceW", "OpenTraceW failed"}}) {
    faults().fail_next(c.operation, 5);
    auto failed = measure_dpc_isr_run(platform(), trace_, 1);
    ASSERT_FALSE(failed) << c.operation;
    EXPECT_EQ(failed.error().message, c.message);
    // Nothing is left running: the next run starts its session and measures.
    auto next = measure_dpc_isr_run(platform(), trace_, 1);
    EXPECT_TRUE(next) << c.operation << ": " << next.error().message;
  }
}

TEST_F(DpcIsrTraceTest, ASessionLeftByAKilledRunIsStoppedFirst) {
  auto left = build_trace_properties(kDpcIsrBlock, kDpcIsrSessionName, 0x65, 0x2000100);
  std::uint64_t handle = 0;
  ASSERT_EQ(platform().event_tracing.start_trace(handle, kDpcIsrSessionName, left), 0u);
  restart();
  DpcIsrTrace fresh;
  auto report = measure_dpc_isr_run(platform(), fresh, 1);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_FALSE(report->dpc.empty());
}

TEST_F(DpcIsrTraceTest, DurationsPastTenMinutesAndOverlappingRunsAreRefused) {
  auto too_long = measure_dpc_isr_run(platform(), trace_, 601);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "DPC/ISR 采集时长必须在 0–600 秒之间");
  auto huge = measure_dpc_isr_run(platform(), trace_, std::numeric_limits<std::uint64_t>::max());
  ASSERT_FALSE(huge);
  trace_.running = true;
  auto overlapping = measure_dpc_isr_run(platform(), trace_, 1);
  ASSERT_FALSE(overlapping);
  EXPECT_EQ(overlapping.error().message, "已有 DPC/ISR 采集正在进行，请等待其结束");
}

}  // namespace
}  // namespace kova::measure
