// "presentmon_conformance_status" through the command table: whether a capture-chain
// check runs and what the last one ended with, as a page reloaded during a check
// reads it. The check runs with a real probe process against the machine's console.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "json/reader.h"
#include "json/writer.h"
#include "measure/presentmon/presentmon_sample_state.h"
#include "platform/sim/machine/sim_control.h"
#include "support/command_fixture.h"

namespace kova::testing {
namespace {

class ConformanceStatusTest : public CommandTableTest {
 protected:
  void SetUp() override {
    states_.manage(sample_state_, "kova::measure::PresentMonSampleState");
    CommandTableTest::SetUp();
  }
  void TearDown() override {
    clock_.set_after_sleep({});
    CommandTableTest::TearDown();
  }
  json::Value status() {
    const auto answer = invoke("presentmon_conformance_status");
    EXPECT_TRUE(answer.ok) << answer.json;
    return *json::parse(answer.json);
  }
  // A console that fails with an exit code after a moment: the check waits for it,
  // sleeping on the test's clock at least once (where the test looks in), then answers a
  // report that says so. A console that ended at once would finish the check first.
  void install_failing_console() {
    platform::sim::SimControl control(machine(), &faults());
    control.attach_files(&platform().files, host().program_files_folder());
    const std::string answer = control.handle(
        R"({"op": "presentmon", "state": "installed", "console_faults": {"exit_code": 5, "delay_ms": 400}})");
    ASSERT_FALSE(platform::sim::is_control_error(answer)) << answer;
  }

  std::shared_ptr<measure::PresentMonSampleState> sample_state_ = std::make_shared<measure::PresentMonSampleState>();
};

TEST_F(ConformanceStatusTest, FollowsACheckAndKeepsTheLastOutcome) {
  EXPECT_EQ(json::write_compact(status()),
            R"({"running":false,"finished_runs":0,"last_report":null,"last_error":null})");

  // A check that fails before any probe is an outcome too.
  const auto no_console = invoke("measure_presentmon_conformance");
  ASSERT_FALSE(no_console.ok);
  EXPECT_EQ(json::write_compact(status()),
            R"({"running":false,"finished_runs":1,"last_report":null,"last_error":"未找到 Intel PresentMon 官方 Console"})");

  install_failing_console();
  std::optional<json::Value> during;
  std::optional<RecordingReply::Answer> refused;
  std::atomic<bool> asked{false};
  clock_.set_after_sleep([&] {
    if (asked.exchange(true)) return;
    during = status();
    refused = invoke("measure_presentmon_conformance");
  });
  const auto checked = invoke("measure_presentmon_conformance");
  clock_.set_after_sleep({});
  ASSERT_TRUE(checked.ok) << checked.json;
  ASSERT_TRUE(during && refused);
  EXPECT_EQ(*during->find("running")->as_bool(), true);
  // While it runs, the last end is still the one before it.
  EXPECT_EQ(*during->find("finished_runs")->as_u64(), 1u);
  EXPECT_EQ(*during->find("last_error")->as_string(), "未找到 Intel PresentMon 官方 Console");
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->json, "\"已有帧性能采样正在进行，请等待其结束\"");

  // The refused call made no run of its own: the outcome is the check's report.
  const json::Value after = status();
  EXPECT_EQ(*after.find("running")->as_bool(), false);
  EXPECT_EQ(*after.find("finished_runs")->as_u64(), 2u);
  EXPECT_EQ(json::write_compact(*after.find("last_report")), checked.json);
  EXPECT_EQ(*after.find("last_report")->find("official_etw_status")->as_string(),
            "未通过：官方 PresentMon 退出码 exit code: 5");
  EXPECT_TRUE(after.find("last_error")->is_null());

  // Another measurement holding the flag is no check: a page must not follow it, and
  // the refusal leaves the kept report.
  {
    const measure::PresentMonSampleClaim sampling(*sample_state_);
    EXPECT_FALSE(invoke("measure_presentmon_conformance").ok);
    EXPECT_EQ(json::write_compact(status()), json::write_compact(after));
  }
}

}  // namespace
}  // namespace kova::testing
