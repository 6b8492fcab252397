// The diagnostic report's JSON form, and the desktop's own policy writes put into a
// report the sidecar sent.
#include "measure/longframe/diagnostic_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "games/runtime_activity/activity_timeline.h"
#include "json/writer.h"
#include "measure/longframe/desktop_tool_activity.h"
#include "support/sim_test.h"

namespace kova::measure {
namespace {

// Keeps the members in their stored order, which is what makes the sorting check meaningful. The
// value must be an object, since the pointer is dereferenced unchecked.
std::vector<std::string> keys_of(const json::Value& value) {
  std::vector<std::string> keys;
  for (const auto& m : *value.as_object()) keys.push_back(m.key);
  return keys;
}

TEST(DiagnosticReport, ItsJsonFormSortsEveryObjectAndWritesNoValueAsNull) {
  LongFrameDiagnosticReport report;
  // One default incident puts an object inside an array, so that the sorting of nested objects can
  // be checked too.
  report.long_frame_incidents.push_back({});
  // JSON has no NaN, so the writer must turn it into null, the same form as an optional that was
  // never set.
  report.cpu_busy_ms = std::numeric_limits<double>::quiet_NaN();
  report.frame_origin_qpc = 123456;
  report.system_correlation = system_timeline_unavailable("跟踪启动失败");
  const json::Value value = serialize_diagnostic_result(report);
  const auto keys = keys_of(value);
  // A field added to or taken from the JSON form changes this count, so a change of the format
  // cannot pass unnoticed.
  EXPECT_EQ(keys.size(), 38u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ((std::vector<std::string>(keys.begin(), keys.begin() + 5)),
            (std::vector<std::string>{"attribution", "automatic_retry_count", "available_metrics",
                                      "candidate_classification", "capture_elapsed_ms"}));
  EXPECT_EQ(keys.back(), "unavailable_metrics");
  // Set above, yet left out of the JSON altogether. This differs from the unset fields below,
  // whose keys stay with a null value.
  EXPECT_EQ(value.find("frame_origin_qpc"), nullptr);
  EXPECT_TRUE(value.find("present_mode")->is_null());
  EXPECT_TRUE(value.find("sidecar_cpu_ms")->is_null());
  EXPECT_EQ(*value.find("capture_profile")->as_string(), "官方 ETL 离线诊断");
  EXPECT_TRUE(value.find("evidence_note")
                  ->as_string()
                  ->starts_with("本轮先由 PresentMon Shared Service 记录短时 ETL"));
  const std::string text = json::write_compact(value);
  EXPECT_NE(text.find(R"("cpu_busy_ms":null,)"), std::string::npos) << text;
  // The unavailable timeline still writes its numbers, as 0.0, and its keys are sorted as well.
  EXPECT_NE(text.find(R"("system_correlation":{"baseline_dpc_per_second":0.0,)"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("long_frame_incidents":[{"contains_obvious_long_frame":false,)"),
            std::string::npos);
}

class DesktopToolActivity : public testing::SimTest {
 protected:
  // A computed report with windows 1 [0, 100] and 2 [200, 300] ms and one candidate
  // whose note says the sidecar saw no write.
  json::Value sidecar_report(const char* status) {
    // The status decides which path the tests take: an available timeline makes the desktop
    // recompute the tool activity, while insufficient evidence leaves the report alone.
    LongFrameDiagnosticReport report;
    LongFrameWindow first, second;
    first.rank = 1, first.context_end_ms = 100;
    second.rank = 2, second.context_start_ms = 200, second.context_end_ms = 300;
    report.long_frame_incidents = {first, second};
    report.system_correlation.status = status;
    // Zero writes overall and in both windows is the state that the desktop has to correct from
    // its own timeline.
    report.system_correlation.tool_activity_correlation = {
        "Brumel 策略写入时间线可用", 0, {{1, 0, {}}, {2, 0, {}}}};
    LongFrameCandidate candidate;
    candidate.category = kGpuRenderCategory;
    // Two notes, of which only the second speaks of tool writes. The first must survive the update
    // untouched.
    candidate.counter_evidence = {
        "该阶段字段只来自最大帧所在行，尚未形成多个异常窗口的独立重复证据",
        tool_write_note_text(0)};
    report.candidate_classification = {kCandidatesFormedStatus, {candidate}, {}};
    return serialize_diagnostic_result(report);
  }
  std::int64_t now() { return *platform().timing.query_performance_counter(); }
  // Whole ticks per millisecond, by integer division; a counter of 10,000,000 ticks per second
  // gives 10,000.
  std::int64_t ticks_per_ms() { return *platform().timing.query_performance_frequency() / 1000; }
  // The capture began 50 ms before the writes below and ended a second later.
  json::Value alignment_around(std::int64_t origin) {
    // The frame origin equals the start of the trace, so a window's milliseconds count from the
    // same tick as the capture.
    const DiagnosticAlignment a{origin, origin + 1000 * ticks_per_ms(),
                                static_cast<std::uint64_t>(origin),
                                static_cast<std::uint64_t>(ticks_per_ms() * 1000)};
    return json::encode(a);
  }

  // gtest builds a new fixture for each test, so writes recorded in one test are not seen in
  // another.
  games::ActivityTimeline timeline_;
};

TEST_F(DesktopToolActivity, AWriteInsideAWindowIsCountedNamedAndNoted) {
  // Must be read before the clock moves. The write then lies 50 ms after the origin, inside window
  // 1 [0, 100] and outside window 2 [200, 300].
  const std::int64_t origin = now();
  clock_.advance(std::chrono::milliseconds(50));
  timeline_.record_policy_write(platform().timing, "gpu_priority");
  const json::Value alignment = alignment_around(origin);
  auto answered =
      with_desktop_tool_activity(sidecar_report("DPC/ISR 时间线可用"), &alignment, timeline_);
  ASSERT_TRUE(answered) << answered.error().message;
  const json::Value* tool = answered->find("system_correlation")->find("tool_activity_correlation");
  // A window without writes keeps its entry, with no actions and a count of 0, so every incident
  // rank stays listed.
  EXPECT_EQ(
      json::write_compact(*tool),
      R"({"capture_write_count":1,"incident_correlations":[{"actions":["gpu_priority"],"incident_rank":1,)"
      R"("write_count":1},{"actions":[],"incident_rank":2,"write_count":0}],"status":"Brumel 策略写入时间线可用"})");
  const json::Value& candidate =
      (*answered->find("candidate_classification")->find("candidates")->as_array())[0];
  const json::Array& counter = *candidate.find("counter_evidence")->as_array();
  // Still two notes: the one about zero writes is replaced, not joined by a second that
  // contradicts it.
  ASSERT_EQ(counter.size(), 2u);
  EXPECT_EQ(*counter[0].as_string(),
            "该阶段字段只来自最大帧所在行，尚未形成多个异常窗口的独立重复证据");
  EXPECT_EQ(*counter[1].as_string(),
            "采集期间 Brumel 有 1 次策略写入；时间重合必须单独复测，不能直接归因");
  // The alignment serves only as input for the recomputation and must not appear in the answered
  // report.
  EXPECT_EQ(answered->find("alignment"), nullptr);
}

TEST_F(DesktopToolActivity, AVoidedCorrelationKeepsItsFormsAndAComputedOneNeedsItsWindow) {
  // There is a write to find, so the unchanged report below is due to the voided status and not to
  // an empty timeline.
  timeline_.record_policy_write(platform().timing, "gpu_priority");
  const json::Value alignment = alignment_around(now());
  const json::Value voided = sidecar_report("证据不足");
  auto kept = with_desktop_tool_activity(voided, &alignment, timeline_);
  ASSERT_TRUE(kept);
  // Compares the whole value, so any rewritten count or note would fail here.
  EXPECT_EQ(*kept, voided);

  struct Case {
    const char* name;
    // No value stands for an absent alignment, passed as a null pointer; a JSON null is a case of
    // its own with the same answer.
    std::optional<json::Value> alignment;
    const char* message;
  };
  // A frequency of 0 is refused because ticks cannot be turned into milliseconds with it. With
  // several members missing, the error names trace_end_qpc, the first one not found after
  // trace_start_qpc.
  const Case cases[] = {
      {"absent", std::nullopt, "长帧诊断结果解析失败: 缺少 alignment"},
      {"null", json::Value(), "长帧诊断结果解析失败: 缺少 alignment"},
      {"no frequency",
       json::Value::map({{"trace_start_qpc", 1},
                         {"trace_end_qpc", 2},
                         {"frame_origin_qpc", 1},
                         {"qpc_frequency_hz", 0}}),
       "长帧诊断结果解析失败: alignment 的 QPC 频率为 0"},
      {"a member missing", json::Value::map({{"trace_start_qpc", 1}}),
       "长帧诊断结果解析失败: missing field `trace_end_qpc`"},
  };
  for (const Case& c : cases) {
    // Every case uses the available status, since a voided report would be returned before its
    // alignment mattered.
    auto answered = with_desktop_tool_activity(sidecar_report("DPC/ISR 时间线可用"),
                                               c.alignment ? &*c.alignment : nullptr, timeline_);
    ASSERT_FALSE(answered) << c.name;
    EXPECT_EQ(answered.error().message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace kova::measure
