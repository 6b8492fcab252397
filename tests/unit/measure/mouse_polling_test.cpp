// One mouse measurement on the simulated machine: its probe thread's window gets the
// machine mouse's reports on the machine clock, and the answer never waits for input
// that does not come.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "measure/mouse/mouse_polling.h"
#include "measure/mouse/mouse_probe_window.h"
#include "platform/sim/machine/sim_control.h"
#include "support/sim_test.h"

namespace kova::measure {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

class MousePollingTest : public testing::SimTest {
 protected:
  void mouse(const std::string& members) {
    platform::sim::SimControl control(machine(), &faults());
    const std::string answer = control.handle(R"({"op":"mouse",)" + members + "}");
    ASSERT_FALSE(platform::sim::is_control_error(answer)) << answer;
  }
  // The measurement and how long it took on the machine clock.
  std::pair<Result<MouseRateReport>, std::uint64_t> measure(std::uint32_t duration_ms) {
    const std::uint64_t start = clock_.monotonic_ns();
    auto report = measure_mouse_polling(platform(), duration_ms);
    return {std::move(report), clock_.monotonic_ns() - start};
  }
  std::size_t windows_of_this_process() {
    const auto s = machine().state();
    return std::count_if(s.windows.begin(), s.windows.end(),
                         [&](const auto& w) { return w.pid == machine().self_pid(); });
  }
};

TEST_F(MousePollingTest, AStillMouseIsAskedToMoveWithinTheDurationAndItsGrace) {
  for (const std::uint32_t duration : {0u, 1000u, 3000u}) {
    const auto [report, took] = measure(duration);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, "样本不足(0),请移动鼠标");
    EXPECT_GE(took, duration * kMs);
    EXPECT_LE(took, (duration + 250) * kMs) << duration;
  }
  EXPECT_EQ(windows_of_this_process(), 0u);
}

TEST_F(MousePollingTest, AMouseMovingThroughoutGivesItsRate) {
  struct Case {
    std::uint32_t rate_hz;
    double above_1000hz_pct;
  };
  for (const Case& c : std::vector<Case>{{125, 0.0}, {1000, 0.0}, {8000, 100.0}}) {
    mouse(R"("moving":true,"rate_hz":)" + std::to_string(c.rate_hz));
    // Twice: the second probe finds the window class the first left registered.
    for (int run = 0; run < 2; ++run) {
      const auto [report, took] = measure(500);
      ASSERT_TRUE(report) << report.error().message;
      EXPECT_NEAR(report->polling_hz, c.rate_hz, c.rate_hz * 0.001) << c.rate_hz;
      EXPECT_NEAR(report->theoretical_hz, c.rate_hz, c.rate_hz * 0.001) << c.rate_hz;
      EXPECT_EQ(report->above_1000hz_pct, c.above_1000hz_pct) << c.rate_hz;
      // About rate × 0.5 s reports, one interval fewer.
      EXPECT_NEAR(static_cast<double>(report->samples), c.rate_hz / 2.0, 2.0) << c.rate_hz;
      // Collection ends right after the duration: the probe's first message past it.
      EXPECT_LE(took, 500 * kMs + 1'000'000'000ull / c.rate_hz + kMs);
    }
  }
}

TEST_F(MousePollingTest, PausesInTheMovementAddNoInterval) {
  // Strokes of 250 reports with 60 ms between them: in one second, 3 pauses.
  mouse(R"("moving":true,"rate_hz":1000,"pause_ms":60)");
  const auto [report, took] = measure(1000);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_NEAR(report->polling_hz, 1000.0, 1.0);
  EXPECT_LT(report->interval_stats.max, 50.0);
  // Strokes at 0, 310, 620 and 930 ms: reports 1..249, 250..499, 500..749 and 750..821
  // (the last one 1 ms past the duration); the three pauses add no interval.
  EXPECT_EQ(report->samples, 248u + 249u + 249u + 71u);
}

TEST_F(MousePollingTest, AProbeThatCannotListenEndsAtOnceWithoutSamples) {
  mouse(R"("moving":true)");
  for (const char* step :
       {"GetModuleHandleW", "CreateWindowExW", "RegisterRawInputDevices", "SetTimer"}) {
    faults().fail_next(step, platform::win32::kAccessDenied);
    const auto [report, took] = measure(3000);
    ASSERT_FALSE(report) << step;
    EXPECT_EQ(report.error().message, "样本不足(0),请移动鼠标") << step;
    EXPECT_LT(took, 300 * kMs) << step;  // the measuring side does not wait the duration out
    EXPECT_EQ(windows_of_this_process(), 0u) << step;
  }
}

TEST_F(MousePollingTest, AnInputThatCannotBeReadIsNoReport) {
  mouse(R"("moving":true,"rate_hz":1000)");
  // For the first twenty inputs the size is known but the read fails: the buffer
  // stays zeroed, which would read as a mouse header, yet those are no reports.
  for (int i = 0; i < 20; ++i)
    faults().fail_next("GetRawInputData", platform::win32::kInvalidHandle, 1);
  const auto [report, took] = measure(100);
  ASSERT_TRUE(report) << report.error().message;
  // Reports at 1..101 ms; those from 21 on give 80 intervals.
  EXPECT_EQ(report->samples, 80u);
}

// The process ends while a minute-long measurement runs, moving mouse or not: the
// probe sees the stop at its next check and the measurement gives up at once.
TEST_F(MousePollingTest, AStopEndsALongMeasurementAtTheProbesNextCheck) {
  for (const bool moving : {false, true}) {
    mouse(moving ? R"("moving":true,"rate_hz":1000)" : R"("moving":false)");
    std::stop_source stop;
    const std::uint64_t start = clock_.monotonic_ns();
    clock_.set_after_sleep([&] {
      if (clock_.monotonic_ns() >= start + 1000 * kMs) stop.request_stop();
    });
    auto report = measure_mouse_polling(platform(), kMaxMouseDurationMs, stop.get_token());
    const std::uint64_t took = clock_.monotonic_ns() - start;
    clock_.set_after_sleep({});
    ASSERT_FALSE(report) << moving;
    EXPECT_EQ(report.error().message, kMouseMeasurementStopped);
    EXPECT_GE(took, 1000 * kMs) << moving;
    EXPECT_LE(took, (1000 + kMouseProbeStopCheckMs + 1) * kMs) << moving;
    EXPECT_EQ(windows_of_this_process(), 0u);
  }
}

}  // namespace
}  // namespace kova::measure
