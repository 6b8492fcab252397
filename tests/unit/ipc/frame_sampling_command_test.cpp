// The frame measurement commands with real sidecar processes of the built
// executable: one PresentMon measurement at a time (the conformance check shares
// it), the argument check before any sidecar, the sidecar's refusal passed on, the
// flag free again after every failure, and the tweak comparison's road through two
// sidecar measurements.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "app/command_table.h"
#include "app/process_services.h"
#include "ipc/runtime_sidecar.h"
#include "measure/presentmon/presentmon_sample_state.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/posix/clock.h"
#include "platform/sim/files/sim_files.h"
#include "platform/shell/shell_core.h"
#include "support/recording_reply.h"
#include "platform/sim/timing/patient_clock.h"
#include "support/measurable_game.h"
#include "support/sim_test.h"
#include "tweaks/transactions.h"

namespace kova::ipc {
namespace {

using platform::sim::PatientClock;

class FrameSamplingCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::make_scratch_folder("frame-sampling-command");
    platform::sim::SimHostOptions options;
    options.root = root_;
    options.executable = KOVA_EXECUTABLE;
    options.clock = &clock_;
    auto host = platform::sim::SimHost::open(std::move(options));
    ASSERT_TRUE(host) << host.error().message;
    host_ = std::move(*host);
    states_.manage(sample_state_, "kova::measure::PresentMonSampleState");
    states_.manage(std::make_shared<RuntimeSidecarState>(), "kova::ipc::RuntimeSidecarState");
    services_ = std::make_unique<app::ProcessServices>(host_->platform());
    core_ = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{}, platform::shell::AppConfig{},
                                                         platform::shell::Hooks{}, states_);
    dispatcher_ = std::make_unique<app::Dispatcher>(app::command_table(*services_), host_->platform().pool);
  }
  void TearDown() override {
    host_->platform().pool.shutdown();
    dispatcher_.reset();
    services_.reset();
    host_.reset();
    testing::remove_tree(root_);
  }
  testing::RecordingReply::Answer invoke(const std::string& body) { return invoke_command("measure_presentmon_sample", body); }
  testing::RecordingReply::Answer invoke_command(const std::string& command, const std::string& body) {
    auto reply = std::make_shared<testing::RecordingReply>();
    auto c = testing::json_call(command, body, reply);
    if (!dispatcher_->invoke_handler(*core_, c)) return {false, "not taken"};
    // A sample runs a sanitized sidecar and the console for real seconds: on a loaded
    // machine that takes far longer than the sampling itself.
    return reply->wait(std::chrono::minutes(4)).value_or(testing::RecordingReply::Answer{false, "no answer"});
  }

  // 120 fps with a 60 ms frame every 2 s unless the frame model is given.
  void start_library_game(const std::string& frames = testing::kStutteringFrames) {
    const std::string failed = testing::start_measurable_game(*host_, frames);
    ASSERT_EQ(failed, "");
  }

  PatientClock clock_;
  std::string root_;
  std::unique_ptr<platform::sim::SimHost> host_;
  std::shared_ptr<measure::PresentMonSampleState> sample_state_ = std::make_shared<measure::PresentMonSampleState>();
  platform::shell::StateRegistry states_;
  std::unique_ptr<app::ProcessServices> services_;
  std::shared_ptr<platform::shell::ShellCore> core_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

TEST_F(FrameSamplingCommand, DurationOutsideAByteIsAnArgumentErrorBeforeAnySidecar) {
  const auto refused = invoke(R"({"gameId": "g1", "durationSeconds": 300})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find("durationSeconds"), std::string::npos) << refused.json;
  EXPECT_FALSE(*sample_state_->in_progress);
}

TEST_F(FrameSamplingCommand, SidecarRefusalComesBackAndTheFlagIsFreeAgain) {
  const auto answer = invoke(R"({"gameId": "g1", "durationSeconds": 3})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, "\"采样时长必须在 5–30 秒之间\"");
  EXPECT_FALSE(*sample_state_->in_progress);
}

TEST_F(FrameSamplingCommand, OnlyOneOfTwoAtOnce) {
  // A measurement holds the flag (a sampling, a conformance check or a diagnostic).
  std::optional<measure::PresentMonSampleClaim> running;
  running.emplace(*sample_state_);
  ASSERT_TRUE(running->held());
  const auto second = invoke(R"({"gameId": "g1", "durationSeconds": 5})");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.json, "\"已有帧性能采样正在进行，请等待其结束\"");
  EXPECT_TRUE(*sample_state_->in_progress);
  running.reset();

  // Two sent together: exactly one is refused at once.
  auto a = std::async(std::launch::async, [this] { return invoke(R"({"gameId": "g1", "durationSeconds": 3})"); });
  auto b = std::async(std::launch::async, [this] { return invoke(R"({"gameId": "g1", "durationSeconds": 3})"); });
  const auto first = a.get(), other = b.get();
  const std::string busy = "\"已有帧性能采样正在进行，请等待其结束\"";
  const std::string bound = "\"采样时长必须在 5–30 秒之间\"";
  EXPECT_TRUE((first.json == busy && other.json == bound) || (first.json == bound && other.json == busy))
      << first.json << " / " << other.json;
  EXPECT_FALSE(*sample_state_->in_progress);
}

// The long-frame diagnostic shares the flag and the sidecar client: its arguments
// are checked before any sidecar, a sidecar's refusal comes back unchanged, and the
// flag is free after every failure.
TEST_F(FrameSamplingCommand, DiagnosticChecksItsArgumentsSharesTheFlagAndPassesTheRunsRefusal) {
  const auto diagnostic = [this](const std::string& body) { return invoke_command("measure_presentmon_diagnostic", body); };
  for (const auto& [body, key] : {std::pair{R"({"gameId": "g1", "durationSeconds": 256})", "durationSeconds"},
                                  std::pair{R"({"durationSeconds": 10})", "gameId"}}) {
    const auto refused = diagnostic(body);
    EXPECT_FALSE(refused.ok) << body;
    EXPECT_NE(refused.json.find(key), std::string::npos) << refused.json;
    EXPECT_FALSE(*sample_state_->in_progress) << body;
  }
  {
    const measure::PresentMonSampleClaim sampling(*sample_state_);
    const auto busy = diagnostic(R"({"gameId": "g1", "durationSeconds": 10})");
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(busy.json, "\"已有帧性能采样正在进行，请等待其结束\"");
  }
  // An id that cannot travel on a command line never starts a sidecar.
  const auto bad_id = diagnostic(R"({"gameId": "../g1", "durationSeconds": 10})");
  EXPECT_EQ(bad_id.json, "\"游戏 ID 不是有效的文件名\"");
  EXPECT_FALSE(*sample_state_->in_progress);
  // The sidecar's diagnostic run bounds the duration itself.
  const auto short_run = diagnostic(R"({"gameId": "g1", "durationSeconds": 4})");
  EXPECT_FALSE(short_run.ok);
  EXPECT_EQ(short_run.json, "\"采样时长必须在 5–30 秒之间\"");
  EXPECT_FALSE(*sample_state_->in_progress);
}

// The whole road: the command, a sidecar process, the official console of the
// machine and a library game at 120 fps with a 60 ms frame every 2 s.
TEST_F(FrameSamplingCommand, SamplesALibraryGameThroughTheSidecar) {
  start_library_game();
  const auto answer = invoke(R"({"gameId": "g1", "durationSeconds": 5})");
  ASSERT_TRUE(answer.ok) << answer.json;
  auto report = json::parse(answer.json);
  ASSERT_TRUE(report && report->as_object());
  std::vector<std::string> keys;
  for (const auto& m : *report->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"fps_01pct_low", "fps_1pct_low", "game_id", "game_name", "iqr_frame_ms",
                                            "max_frame_ms", "median_fps", "median_frame_ms", "metric_source",
                                            "p999_frame_ms", "p99_frame_ms", "pid", "requested_seconds",
                                            "sample_count", "warmup_ms"}));
  EXPECT_EQ(*report->find("metric_source")->as_string(), "PresentMon 官方 Headless ETW · MsBetweenPresents");
  EXPECT_NEAR(static_cast<double>(*report->find("sample_count")->as_u64()), 600, 20);
  EXPECT_NEAR(*report->find("max_frame_ms")->as_f64(), 60, 2);
  EXPECT_EQ(*report->find("game_name")->as_string(), "One");
  EXPECT_FALSE(*sample_state_->in_progress);
}

// The long-frame diagnostic's whole road: the command, a sidecar process that runs
// the kernel trace, the service's ETL log and the console's offline parse of it. A
// page opened meanwhile reads that it runs and how far it is, and afterwards its
// report.
TEST_F(FrameSamplingCommand, DiagnosesALibraryGamesLongFramesThroughTheSidecar) {
  start_library_game();
  const auto status = [this] {
    const auto answer = invoke_command("presentmon_diagnostic_status", "{}");
    EXPECT_TRUE(answer.ok) << answer.json;
    return *json::parse(answer.json);
  };
  EXPECT_EQ(json::write_compact(status()),
            R"({"running":false,"finished_runs":0,"last_report":null,"last_error":null,"duration_seconds":null,"elapsed_ms":null})");
  auto running = std::async(std::launch::async, [this] {
    return invoke_command("measure_presentmon_diagnostic", R"({"gameId": "g1", "durationSeconds": 5})");
  });
  // Looked at until the run holds the flag, within the bound a sanitized sidecar needs.
  json::Value during = status();
  for (int looks = 0; looks < 6000 && !*during.find("running")->as_bool(); ++looks) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    during = status();
  }
  ASSERT_TRUE(*during.find("running")->as_bool());
  EXPECT_EQ(*during.find("duration_seconds")->as_u64(), 5u);
  EXPECT_TRUE(during.find("elapsed_ms")->as_u64().has_value());
  EXPECT_EQ(*during.find("finished_runs")->as_u64(), 0u);
  // Another measurement meanwhile is refused and is no run of its own.
  EXPECT_EQ(invoke(R"({"gameId": "g1", "durationSeconds": 5})").json, "\"已有帧性能采样正在进行，请等待其结束\"");
  EXPECT_TRUE(*status().find("running")->as_bool());
  const auto answer = running.get();
  ASSERT_TRUE(answer.ok) << answer.json;
  const json::Value kept = status();
  EXPECT_FALSE(*kept.find("running")->as_bool());
  EXPECT_EQ(*kept.find("finished_runs")->as_u64(), 1u);
  EXPECT_EQ(json::write_compact(*kept.find("last_report")), answer.json);
  EXPECT_TRUE(kept.find("duration_seconds")->is_null());
  auto report = json::parse(answer.json);
  ASSERT_TRUE(report && report->as_object());
  EXPECT_EQ(report->as_object()->front().key, "attribution");  // a generic value: keys in byte order
  EXPECT_GE(*report->find("capture_elapsed_ms")->as_u64(), 6000u);
  EXPECT_EQ(report->find("cleanup_completed")->as_bool(), true);
  EXPECT_EQ(*report->find("residual_csv_files")->as_u64(), 0u);
  EXPECT_GE(*report->find("long_frame_incident_count")->as_u64(), 2u);
  EXPECT_FALSE(report->find("long_frame_incidents")->as_array()->empty());
  EXPECT_NEAR(*report->find("max_frame_ms")->as_f64(), 60, 2);
  EXPECT_EQ(*report->find("system_correlation")->find("status")->as_string(), "DPC/ISR 时间线可用");
  const std::string folder = host_->temp_folder() + "/Brumel/presentmon-diagnostic";
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_FALSE(entry.path().filename().string().starts_with("diagnostic-")) << entry.path();
  EXPECT_FALSE(*sample_state_->in_progress);
}

// A 120 ms frame every 3 s that storport.sys's DPCs hold up: the interrupt
// correlation names the driver and the classification an interrupt candidate.
TEST_F(FrameSamplingCommand, NamesTheDriverWhoseDpcsHoldUpTheLongFrames) {
  start_library_game(
      R"({"frame_ms": 8.333333, "jitter_ms": 0.3, "stutters": [{"every_s": 3, "ms": 120, "cause": "dpc:storport.sys"}], "seed": 5})");
  const auto answer = invoke_command("measure_presentmon_diagnostic", R"({"gameId": "g1", "durationSeconds": 5})");
  ASSERT_TRUE(answer.ok) << answer.json;
  auto report = json::parse(answer.json);
  ASSERT_TRUE(report && report->as_object());
  const json::Value* rows = report->find("system_correlation")->find("incident_correlations");
  ASSERT_TRUE(rows && !rows->as_array()->empty()) << answer.json;
  const json::Value* worst = rows->at(0);
  EXPECT_EQ(*worst->find("incident_rank")->as_u64(), 1u);
  ASSERT_TRUE(worst->find("top_driver")->as_string()) << answer.json;
  EXPECT_EQ(*worst->find("top_driver")->as_string(), "storport.sys");
  std::vector<std::string> categories;
  for (const json::Value& candidate : *report->find("candidate_classification")->find("candidates")->as_array())
    categories.push_back(*candidate.find("category")->as_string());
  EXPECT_NE(std::ranges::find(categories, "DPC/ISR 异常"), categories.end()) << answer.json;
}

// The conformance check shares the one-measurement flag: refused while another
// measurement holds it, before any probe starts, and free again after its own end.
TEST_F(FrameSamplingCommand, ConformanceTakesTheSameFlag) {
  {
    const measure::PresentMonSampleClaim running(*sample_state_);
    const auto busy = invoke_command("measure_presentmon_conformance", "{}");
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(busy.json, "\"已有帧性能采样正在进行，请等待其结束\"");
  }
  const auto no_console = invoke_command("measure_presentmon_conformance", "{}");
  EXPECT_FALSE(no_console.ok);
  EXPECT_EQ(no_console.json, "\"未找到 Intel PresentMon 官方 Console\"");
  EXPECT_FALSE(*sample_state_->in_progress);
  EXPECT_TRUE(host_->machine().with_state([](const platform::sim::MachineState& s) { return s.present_logs.empty(); }));
}

// The comparison through real sidecars: the game measured off and on, the tweak
// given back its state, and a game the library does not know stops it at the baseline.
TEST_F(FrameSamplingCommand, ComparesATweakThroughTheSidecar) {
  const std::string request = R"({"id": "visual_effects_perf", "gameId": "g1", "durationSeconds": 5})";
  const auto unknown = invoke_command("tweak_compare_performance", request);
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.json, "\"基线采样失败：游戏库中不存在该游戏；已尝试恢复操作前状态\"");

  start_library_game();
  const auto answer = invoke_command("tweak_compare_performance", request);
  ASSERT_TRUE(answer.ok) << answer.json;
  auto reply = json::parse(answer.json);
  ASSERT_TRUE(reply && reply->as_object());
  EXPECT_EQ(reply->find("original_applied")->as_bool(), false);
  EXPECT_EQ(reply->find("restored")->as_bool(), true);
  for (const char* side : {"before", "after"})
    EXPECT_NEAR(static_cast<double>(*reply->find(side)->find("sample_count")->as_u64()), 600, 20) << side;
  EXPECT_FALSE(tweaks::probe_tweak_by_id(services_->tweaks, "visual_effects_perf").value().applied);
  EXPECT_FALSE(*sample_state_->in_progress);
}

}  // namespace
}  // namespace kova::ipc
