// The mouse polling-rate command through the command table: its optional duration,
// the argument check before anything runs, and the report as the page reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "platform/sim/machine/sim_control.h"
#include "support/command_fixture.h"

namespace kova::ipc {
namespace {

// Nanoseconds in a millisecond, the step from the durationMs argument to the machine clock.
constexpr std::uint64_t kMs = 1'000'000;

class MouseCommandTest : public testing::CommandTableTest {
 protected:
  // The answer and how long it took on the machine clock.
  std::pair<testing::RecordingReply::Answer, std::uint64_t> timed(const std::string& body) {
    // Both readings come from the machine clock, so the difference is the time the command spent
    // there, and 0 means it never waited.
    const std::uint64_t start = clock_.monotonic_ns();
    auto answer = invoke("measure_mouse_hz", body);
    return {answer, clock_.monotonic_ns() - start};
  }
};

TEST_F(MouseCommandTest, TheDurationIsOptionalAndAStillMouseIsAskedToMove) {
  struct Case {
    const char* body;
    std::uint64_t duration_ms;
  };
  // A null duration means the same as a missing one, and both sample for 3000 ms.
  for (const Case& c : std::vector<Case>{
           {"{}", 3000}, {R"({"durationMs":null})", 3000}, {R"({"durationMs":700})", 700}}) {
    const auto [answer, took] = timed(c.body);
    EXPECT_FALSE(answer.ok) << c.body;
    EXPECT_EQ(answer.json, "\"样本不足(0),请移动鼠标\"") << c.body;
    // The whole duration is used even when nothing moves, with up to 250 ms on top: 700 must take
    // between 700 and 950 ms.
    EXPECT_GE(took, c.duration_ms * kMs) << c.body;
    EXPECT_LE(took, (c.duration_ms + 250) * kMs) << c.body;
  }
}

TEST_F(MouseCommandTest, ADurationThatIsNoUnsigned32BitNumberIsRefusedBeforeAnyProbe) {
  // 4294967296 is one more than an unsigned 32-bit number can hold. The quoted "500" shows that
  // text isn't converted to a number.
  for (const char* value : {"-1", "1.5", "\"500\"", "4294967296", "true"}) {
    const auto [answer, took] = timed(std::string(R"({"durationMs":)") + value + "}");
    EXPECT_FALSE(answer.ok) << value;
    EXPECT_TRUE(
        answer.json.starts_with("\"invalid args `durationMs` for command `measure_mouse_hz`"))
        << answer.json;
    EXPECT_EQ(took, 0u) << value;
  }
}

TEST_F(MouseCommandTest, ADurationOverAMinuteIsRefusedBeforeAnyProbe) {
  // 60001 is the first value over the limit and 4294967295 the largest that still decodes, so both
  // get the range message instead of the argument one.
  for (const char* value : {"60001", "4294967295"}) {
    const auto [answer, took] = timed(std::string(R"({"durationMs":)") + value + "}");
    EXPECT_FALSE(answer.ok) << value;
    EXPECT_EQ(answer.json, "\"鼠标采样时长超出范围: durationMs 最大为 60000\"") << value;
    EXPECT_EQ(took, 0u) << value;
  }
}

TEST_F(MouseCommandTest, AMovingMouseIsAnsweredWithTheReportInItsMemberOrder) {
  platform::sim::SimControl control(machine(), &faults());
  ASSERT_FALSE(platform::sim::is_control_error(
      control.handle(R"({"op":"mouse","moving":true,"rate_hz":1000})")));
  const auto [answer, took] = timed(R"({"durationMs":400})");
  ASSERT_TRUE(answer.ok) << answer.json;
  // Sampling a moving mouse may run at most 2 ms past the 400 asked for.
  EXPECT_LE(took, 402 * kMs);
  const auto report = json::parse(answer.json);
  ASSERT_TRUE(report && report->as_object());
  std::vector<std::string> keys;
  // Keys are collected in the order they were written, so moving a member fails the test.
  for (const auto& m : *report->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"interval_stats", "polling_hz", "theoretical_hz",
                                            "samples", "above_1000hz_pct"}));
  EXPECT_DOUBLE_EQ(*report->find("polling_hz")->as_f64(), 1000.0);
  // 1000 reports per second over 0.4 seconds make 400 samples.
  EXPECT_EQ(report->find("samples")->as_u64(), 400u);
  EXPECT_EQ(report->find("interval_stats")->find("threshold")->as_f64(), 1.5);
}

}  // namespace
}  // namespace kova::ipc
