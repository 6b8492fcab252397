// "measure_dpc_isr" through the command table, on the default simulated PC.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "support/command_fixture.h"

namespace kova::testing {
namespace {

class DpcIsrCommandTest : public CommandTableTest {};

TEST_F(DpcIsrCommandTest, TheDefaultPcAnswersPerDriverStatisticsOrderedByCount) {
  const auto answer = invoke("measure_dpc_isr", R"({"durationS": 2})");
  ASSERT_TRUE(answer.ok) << answer.json;
  auto report = json::parse(answer.json);
  ASSERT_TRUE(report);
  std::vector<std::string> keys;
  for (const auto& m : *report->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"duration_s", "events_lost", "dpc", "isr", "isr_msi"}));
  EXPECT_EQ(*report->find("duration_s")->as_f64(), 2.0);
  EXPECT_EQ(*report->find("events_lost")->as_u64(), 0u);
  // The default PC's drivers: DPCs of all five, line ISRs of the storage and USB
  // controllers, message-signalled ones of the network and graphics drivers.
  const std::map<std::string, std::vector<std::string>> expected{
      {"dpc", {"USBXHCI.SYS", "nvlddmkm.sys", "ndis.sys", "storport.sys", "ntoskrnl.exe"}},
      {"isr", {"USBXHCI.SYS", "storport.sys"}},
      {"isr_msi", {"nvlddmkm.sys", "ndis.sys"}}};
  for (const auto& [list, drivers] : expected) {
    const json::Value& entries = *report->find(list);
    std::vector<std::string> names;
    std::uint64_t previous = UINT64_MAX;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const json::Value& e = *entries.at(i);
      names.push_back(*e.find("driver")->as_string());
      const auto count = *e.find("count")->as_u64();
      EXPECT_LE(count, previous) << list;
      previous = count;
      EXPECT_EQ(*e.find("stats")->find("threshold")->as_f64(), 100.0);
      EXPECT_EQ(*e.find("stats")->find("count")->as_u64(), count);
    }
    EXPECT_EQ(names, drivers) << list;
  }
}

TEST_F(DpcIsrCommandTest, ArgumentsOutsideWholeSecondsUpToTenMinutesAreRefused) {
  struct Case {
    const char* body;
    const char* message_part;
  };
  for (const Case& c : {Case{R"({"durationS": 1.5})", "durationS"}, Case{R"({"durationS": -1})", "durationS"},
                        Case{R"({"durationS": "10"})", "durationS"},
                        Case{R"({"durationS": 601})", "DPC/ISR 采集时长必须在 0–600 秒之间"}}) {
    const auto answer = invoke("measure_dpc_isr", c.body);
    EXPECT_FALSE(answer.ok) << c.body;
    EXPECT_NE(answer.json.find(c.message_part), std::string::npos) << c.body << " -> " << answer.json;
  }
  // Absent and null mean ten seconds; 0 is a measurement too.
  struct Accepted {
    const char* body;
    double seconds;
  };
  for (const Accepted& c : {Accepted{"{}", 10.0}, Accepted{R"({"durationS": null})", 10.0},
                            Accepted{R"({"durationS": 0})", 0.0}}) {
    const auto answer = invoke("measure_dpc_isr", c.body);
    ASSERT_TRUE(answer.ok) << c.body << " -> " << answer.json;
    EXPECT_EQ(*json::parse(answer.json)->find("duration_s")->as_f64(), c.seconds) << c.body;
  }
}

TEST_F(DpcIsrCommandTest, ASecondCallWhileOneRunsIsRefused) {
  std::optional<RecordingReply::Answer> second;
  bool asked = false;
  // While the first measurement sleeps, the page asks again.
  clock_.set_after_sleep([&] {
    if (asked) return;
    asked = true;
    second = invoke("measure_dpc_isr", R"({"durationS": 1})");
  });
  const auto first = invoke("measure_dpc_isr", R"({"durationS": 1})");
  EXPECT_TRUE(first.ok) << first.json;
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->ok);
  EXPECT_NE(second->json.find("已有 DPC/ISR 采集正在进行，请等待其结束"), std::string::npos) << second->json;
}

// A page reloaded during a run asks for its state, follows it and shows its outcome.
TEST_F(DpcIsrCommandTest, TheStatusFollowsARunAndKeepsTheLastOutcome) {
  auto status = [&] {
    const auto answer = invoke("dpc_isr_status", "{}");
    EXPECT_TRUE(answer.ok) << answer.json;
    return *json::parse(answer.json);
  };
  EXPECT_EQ(json::write_compact(status()),
            R"({"running":false,"finished_runs":0,"last_report":null,"last_error":null})");

  std::optional<json::Value> during;
  std::optional<RecordingReply::Answer> refused;
  bool asked = false;
  clock_.set_after_sleep([&] {
    if (asked) return;
    asked = true;
    during = status();
    refused = invoke("measure_dpc_isr", R"({"durationS": 1})");
  });
  const auto first = invoke("measure_dpc_isr", R"({"durationS": 1})");
  ASSERT_TRUE(first.ok) << first.json;
  ASSERT_TRUE(during && refused);
  EXPECT_EQ(*during->find("running")->as_bool(), true);
  EXPECT_EQ(*during->find("finished_runs")->as_u64(), 0u);
  EXPECT_FALSE(refused->ok);

  // The refused second call is no run of its own: the outcome is the first run's report.
  const json::Value after = status();
  EXPECT_EQ(*after.find("running")->as_bool(), false);
  EXPECT_EQ(*after.find("finished_runs")->as_u64(), 1u);
  EXPECT_EQ(json::write_compact(*after.find("last_report")), first.json);
  EXPECT_TRUE(after.find("last_error")->is_null());

  faults().fail_next("StartTraceW", 5);
  EXPECT_FALSE(invoke("measure_dpc_isr", R"({"durationS": 1})").ok);
  const json::Value failed = status();
  EXPECT_EQ(*failed.find("finished_runs")->as_u64(), 2u);
  EXPECT_TRUE(failed.find("last_report")->is_null());
  EXPECT_EQ(*failed.find("last_error")->as_string(), "StartTraceW failed: 5");
}

TEST_F(DpcIsrCommandTest, AFailedStartAnswersItsStatus) {
  faults().fail_next("StartTraceW", 5);
  const auto answer = invoke("measure_dpc_isr", R"({"durationS": 1})");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.json.find("StartTraceW failed: 5"), std::string::npos) << answer.json;
}

}  // namespace
}  // namespace kova::testing
