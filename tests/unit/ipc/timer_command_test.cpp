// "timer_precision" through the dispatcher, on the simulated machine.
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/process_services.h"
#include "games/resident/resident_state.h"
#include "ipc/timer_cmds.h"
#include "platform/shell/shell_core.h"
#include "support/recording_reply.h"
#include "support/sim_test.h"
#include "tweaks/elevation.h"

namespace kova::testing {
namespace {

class TimerCommandTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    services_ = std::make_unique<app::ProcessServices>(platform());
    states_.manage(resident_, "kova::games::resident::ResidentState");
    core_ = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{},
                                                         platform::shell::AppConfig{},
                                                         platform::shell::Hooks{}, states_);
    dispatcher_ =
        std::make_unique<app::Dispatcher>(ipc::timer_commands(*services_), platform().pool);
  }
  void TearDown() override {
    dispatcher_.reset();
    core_.reset();
    SimTest::TearDown();
  }
  RecordingReply::Answer call(const std::string& request) {
    auto reply = std::make_shared<RecordingReply>();
    auto c = json_call("timer_precision", R"({"request":)" + request + "}", reply);
    if (!dispatcher_->invoke_handler(*core_, c)) return {false, "not taken"};
    return reply->wait().value_or(RecordingReply::Answer{false, "no answer"});
  }
  std::string status() {
    auto reply = std::make_shared<RecordingReply>();
    auto c = json_call("timer_scan_status", "{}", reply);
    if (!dispatcher_->invoke_handler(*core_, c)) return "not taken";
    return reply->wait().value_or(RecordingReply::Answer{false, "no answer"}).json;
  }
  void game_running(bool running) {
    auto status = resident_->status();
    status.game_process_ids = running ? std::vector<std::uint32_t>{4242} : std::vector<std::uint32_t>{};
    (void)resident_->replace_status(std::move(status));
  }

  std::shared_ptr<games::resident::ResidentState> resident_ = std::make_shared<games::resident::ResidentState>();
  platform::shell::StateRegistry states_;
  std::unique_ptr<app::ProcessServices> services_;
  std::shared_ptr<platform::shell::ShellCore> core_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

TEST_F(TimerCommandTest, RequestsTheDecoderRefuses) {
  const std::string prefix = "\"invalid args `request` for command `timer_precision`: ";
  struct Case {
    const char* request;
    std::string detail;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"action":"Snapshot"})",
            "unknown variant `Snapshot`, expected one of `snapshot`, `sleep_baseline`, `scan`, "
            "`config`, "
            "`save_config`, `experiment`"},
           {R"({"samples":96})", "missing field `action`"},
           {R"({"action":"save_config"})", "missing field `target_ms`"},
           {R"({"action":"experiment","rounds":256})", "invalid value: integer `256`, expected u8"},
           {R"({"action":"scan","samples":-1})", "invalid value: integer `-1`, expected u64"},
           {R"("scan")",
            "invalid type: string \\\"scan\\\", expected internally tagged enum "
            "TimerPrecisionRequest"}}) {
    const auto a = call(c.request);
    EXPECT_FALSE(a.ok) << c.request;
    EXPECT_TRUE(a.json.starts_with(prefix + c.detail)) << c.request << " -> " << a.json;
  }
}

TEST_F(TimerCommandTest, SnapshotReportsWhetherTheThrottlingOptOutTookEffect) {
  EXPECT_EQ(
      call(R"({"action":"snapshot"})").json,
      R"({"current_ms":15.625,"max_ms":15.625,"min_ms":0.5,"throttle_keepalive_applied":true})");
  faults().fail_next("SetProcessInformation", platform::win32::kAccessDenied);
  const auto refused = call(R"({"action":"snapshot","ignored":1})");
  EXPECT_TRUE(refused.ok);
  EXPECT_EQ(
      refused.json,
      R"({"current_ms":15.625,"max_ms":15.625,"min_ms":0.5,"throttle_keepalive_applied":false})");
  faults().fail_next("GetProcAddress", platform::win32::kProcNotFound);
  EXPECT_EQ(call(R"({"action":"snapshot"})").json, R"("无法加载 ntdll")");
  faults().fail_next("NtQueryTimerResolution", 0xC0000001);
  EXPECT_EQ(call(R"({"action":"snapshot"})").json, R"("NtQueryTimerResolution: 0xC0000001")");
}

TEST_F(TimerCommandTest, SleepBaselineMeasuresWithoutChangingAnything) {
  game_running(true);
  host().security().set_elevated(false);
  const auto a = call(R"({"action":"sleep_baseline"})");
  ASSERT_TRUE(a.ok) << a.json;
  auto reply = json::parse(a.json);
  ASSERT_TRUE(reply);
  std::vector<std::string> keys;
  for (const auto& m : *reply->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"max_delta_ms", "median_delta_ms", "note",
                                            "sample_count", "stdev_ms"}));
  EXPECT_EQ(reply->find("sample_count")->as_u64(), 149u);
  EXPECT_GT(*reply->find("median_delta_ms")->as_f64(), 14.0);  // the default 15.625 ms tick
  EXPECT_EQ(*reply->find("note")->as_string(),
            "未改变任何设置。该值是 Sleep(1) 实际耗时减 1ms 的超时中位数；接近 0 "
            "可能表示已有高精度请求。");
  EXPECT_EQ(host().ntdll_timer().current_resolution(), 156250u);
}

TEST_F(TimerCommandTest, GameSessionComesFirstThenElevation) {
  host().security().set_elevated(false);
  game_running(true);
  EXPECT_EQ(call(R"({"action":"scan"})").json,
            R"("游戏会话运行中不能扫描计时器参数，请退出游戏后在空闲桌面测试")");
  EXPECT_EQ(call(R"({"action":"experiment","rounds":1})").json,
            R"("游戏会话运行中不能测试计时器前后差异，请退出游戏后测试")");
  const std::string not_elevated = std::string("\"") + tweaks::kNotElevated + "\"";
  EXPECT_EQ(call(R"({"action":"save_config","target_ms":1})").json, not_elevated);
  EXPECT_TRUE(call(R"({"action":"config"})").ok);
  game_running(false);
  EXPECT_EQ(call(R"({"action":"scan","samples":null})").json, not_elevated);
  EXPECT_EQ(call(R"({"action":"experiment","rounds":1})").json, not_elevated);
}

TEST_F(TimerCommandTest, SavedTargetIsTheExperimentsTarget) {
  EXPECT_EQ(call(R"({"action":"experiment","rounds":1})").json,
            R"("请先扫描或在齿轮设置中输入计时器参数")");
  const auto saved = call(R"({"action":"save_config","target_ms":1})");
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(
      saved.json,
      R"({"current_ms":15.625,"enabled":false,"max_ms":15.625,"min_ms":0.5,"owned_ms":null,"scan_ms":null,)"
      R"("source":"custom","target_ms":1.0})");
  EXPECT_EQ(call(R"({"action":"config"})").json, saved.json);

  EXPECT_EQ(call(R"({"action":"experiment","rounds":2})").json, R"("测试轮数只支持 1 或 3")");
  const auto a = call(R"({"action":"experiment","rounds":1})");
  ASSERT_TRUE(a.ok) << a.json;
  auto reply = json::parse(a.json);
  ASSERT_TRUE(reply);
  std::vector<std::string> keys;
  for (const auto& m : *reply->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"after", "before", "external_pressure",
                                            "median_improvement_ms", "restored", "rounds",
                                            "statistically_clear", "target_ms", "warning"}));
  std::vector<std::string> phase_keys;
  for (const auto& m : *reply->find("before")->as_object()) phase_keys.push_back(m.key);
  EXPECT_EQ(phase_keys, (std::vector<std::string>{"iqr_ms", "max_delta_ms", "median_delta_ms",
                                                  "p99_delta_ms", "round_medians_ms"}));
  EXPECT_EQ(*reply->find("target_ms")->as_f64(), 1.0);
  EXPECT_EQ(host().ntdll_timer().current_resolution(), 156250u)
      << "nothing was owned before, nothing after";
}

// The scan runs the executable's probe child on this machine and keeps its summary.
TEST_F(TimerCommandTest, ScanAnswersTheResultAndKeepsItsSummary) {
  machine().mutate([](platform::sim::MachineState& s) {
    s.timer.minimum = s.timer.maximum = s.timer.default_resolution = 5000;
  });
  const auto a = call(R"({"action":"scan","samples":96})");
  ASSERT_TRUE(a.ok) << a.json;
  auto reply = json::parse(a.json);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->as_object()->front().key, "actual_value_count") << "keys in byte order";
  EXPECT_EQ(reply->find("best_ms")->as_f64(), 0.5);
  EXPECT_TRUE(reply->find("tied_range")->is_null());
  const json::Value& point = *reply->find("points")->at(0);
  EXPECT_EQ(point.as_object()->front().key, "actual_ms");
  EXPECT_EQ(point.find("stats")->as_object()->front().key, "count");

  auto summary = json::parse(read_host_file(host().appdata_folder() + "/Brumel/timer_scan.json"));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->find("best_ms")->as_f64(), 0.5);
  EXPECT_EQ(
      call(R"({"action":"config"})").json,
      R"({"current_ms":0.5,"enabled":false,"max_ms":0.5,"min_ms":0.5,"owned_ms":null,"scan_ms":0.5,)"
      R"("source":"scan","target_ms":0.5})");

  // A summary that cannot be kept does not fail the scan.
  faults().fail_next("MoveFileExW", platform::win32::kAccessDenied);
  EXPECT_TRUE(call(R"({"action":"scan","samples":96})").ok);
  EXPECT_EQ(call(R"({"action":"scan","samples":50})").json, R"("扫描预算必须在 96..=360")");
}

// What a page reloaded during a scan reads: the last scan's end, its result as the
// scan answered it; a scan refused before it ran (a game, no elevation) is none.
TEST_F(TimerCommandTest, TheScanStatusKeepsTheLastScansEnd) {
  EXPECT_EQ(status(), R"({"finished_runs":0,"last_error":null,"last_report":null,"running":false})");
  machine().mutate([](platform::sim::MachineState& s) {
    s.timer.minimum = s.timer.maximum = s.timer.default_resolution = 5000;
  });
  const auto scanned = call(R"({"action":"scan","samples":96})");
  ASSERT_TRUE(scanned.ok) << scanned.json;
  EXPECT_EQ(status(), R"({"finished_runs":1,"last_error":null,"last_report":)" + scanned.json + R"(,"running":false})");
  game_running(true);
  EXPECT_FALSE(call(R"({"action":"scan"})").ok);
  game_running(false);
  EXPECT_EQ(call(R"({"action":"scan","samples":50})").json, R"("扫描预算必须在 96..=360")");
  EXPECT_EQ(status(), R"({"finished_runs":2,"last_error":"扫描预算必须在 96..=360","last_report":null,"running":false})");
}

}  // namespace
}  // namespace kova::testing
