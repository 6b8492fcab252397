// The resource measurement command on the simulated desktop: the window it measures
// in, the hide and the timed return, and what the state keeps. The test thread is the
// shell's main thread, so window steps run at once.
#include <gtest/gtest.h>

#include "app/resource_shell_bridge.h"
#include "games/resident/resident_state.h"
#include "ipc/resource_measure_cmds.h"
#include "app/startup_recovery.h"
#include "measure/resource/joint_acceptance.h"
#include "measure/resource/resource_window_return.h"
#include "measure/resource/runtime_resource_session.h"
#include "support/recording_reply.h"
#include "support/shell_fixture.h"

namespace kova::measure {
namespace {

class ResourceMeasureTest : public testing::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    set_window(true, false, true);
    games::resident::ResidentStatus status;
    status.monitoring = true;
    resident_->replace_status(status);
    shell_ = app::make_resource_shell(*core_, platform());
    core_->observe_events([this](const std::string& name, const std::string& payload) {
      if (name != "resource-return-request" && name != "window-return-request") return;
      if (!answer_after_ms_) return;
      clock_.advance(std::chrono::milliseconds(*answer_after_ms_));
      core_->deliver_page_event(name == "resource-return-request" ? "resource-return-ready" : "window-return-ready",
                                payload);
    });
  }
  void TearDown() override {
    clock_.set_after_sleep({});
    ShellFixture::TearDown();
  }

  void set_window(bool visible, bool minimized, bool focused) {
    ASSERT_TRUE(core_->window_operation("main", [=](platform::shell::WindowState& w) {
      w.visible = visible;
      w.minimized = minimized;
      w.focused = focused;
    }));
  }
  void build_tray() { ASSERT_TRUE(platform().tray.build_icon({.id = "brumel-tray"})); }
  Result<ResourceSnapshot> measure(SampleMode mode, std::optional<bool> trace = std::nullopt) {
    ResourceSession session{platform(), shell_, *resident_};
    return measure_runtime_resource_baseline(session, state_, mode, trace);
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events()) out.push_back(name);
    return out;
  }

  std::shared_ptr<games::resident::ResidentState> resident_ = std::make_shared<games::resident::ResidentState>();
  std::shared_ptr<ResourceShell> shell_;
  ResourceBaselineState state_;
  std::optional<int> answer_after_ms_ = 120;
};

TEST_F(ResourceMeasureTest, VisibleInTheBackgroundIsComparable) {
  set_window(true, false, false);
  auto report = measure(SampleMode::Visible);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->scenario, "面板显示 · 非前台 · 0 个游戏会话");
  ASSERT_TRUE(report->context);
  EXPECT_TRUE(report->context->comparison_eligible) << report->context->reason;
  EXPECT_EQ(report->context->settle_ms, 10000u);
  EXPECT_EQ(report->sample_duration_ms, 5000u);
  ASSERT_EQ(report->interpretation.size(), 11u);
  EXPECT_EQ(report->interpretation[7], "状态稳定；不同游戏会话或采样条件不能直接比较");
  EXPECT_EQ(report->interpretation[8].rfind("采样开始：", 0), 0u);
  const auto s = state_.snapshot_resource_baseline_state();
  EXPECT_EQ(s.reports.size(), 1u);
  EXPECT_FALSE(s.busy);
  EXPECT_TRUE(event_names().empty()) << "a shown window is not returned";
}

TEST_F(ResourceMeasureTest, RefusalsBeforeSamplingAreKeptAsTheError) {
  struct Case {
    const char* name;
    SampleMode mode;
    bool minimized;
    const char* message;
  };
  const Case cases[] = {
      {"minimised panel", SampleMode::Visible, true, "请在面板显示时发起测量"},
      {"tray not built yet", SampleMode::Tray, false, "托盘入口尚未就绪，未隐藏窗口"},
  };
  for (const Case& c : cases) {
    set_window(true, c.minimized, true);
    auto report = measure(c.mode);
    ASSERT_FALSE(report) << c.name;
    EXPECT_EQ(report.error().message, c.message) << c.name;
    const auto s = state_.snapshot_resource_baseline_state();
    EXPECT_EQ(s.error, c.message) << c.name;
    EXPECT_FALSE(s.busy) << c.name;
    EXPECT_TRUE(main_visible()) << c.name << ": the window is not hidden";
  }
}

TEST_F(ResourceMeasureTest, TrayMeasurementReturnsTheWindowAndTimesThePagesPaint) {
  build_tray();
  bool was_hidden = false;
  clock_.set_after_sleep([&] { was_hidden = was_hidden || !main_visible(); });
  auto report = measure(SampleMode::Tray);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_TRUE(was_hidden);
  EXPECT_TRUE(main_visible());
  EXPECT_EQ(report->context->initial, WindowPresentation::Hidden);
  EXPECT_EQ(report->scenario.rfind("托盘隐藏 · ", 0), 0u);
  EXPECT_EQ(report->sample_duration_ms, 10000u);
  const auto s = state_.snapshot_resource_baseline_state();
  EXPECT_EQ(s.return_latency_ms, 120u);
  EXPECT_FALSE(s.return_timing_error);
  // "window-presentation" reaches the page before the request that asks it to paint.
  const auto all = events();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first, "window-presentation");
  EXPECT_EQ(all[0].second, "true");
  EXPECT_EQ(all[1].first, "resource-return-request");
  EXPECT_EQ(all[1].second, std::to_string(s.revision - 1)) << "the id is the revision the record left";
}

TEST_F(ResourceMeasureTest, RestoredDuringTheSettleIsCancelledAndStillReturned) {
  build_tray();
  state_.record_resource_measurement(ResourceSnapshot{});
  bool restored = false;
  clock_.set_after_sleep([&] {
    if (!restored) core_->window_operation("main", [](platform::shell::WindowState& w) { w.visible = true; });
    restored = true;
  });
  answer_after_ms_.reset();
  auto report = measure(SampleMode::Tray);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, kWindowStateNotKept);
  const auto s = state_.snapshot_resource_baseline_state();
  EXPECT_EQ(s.error, kWindowStateNotKept);
  EXPECT_TRUE(s.last_report) << "the earlier report stays";
  EXPECT_EQ(s.return_timing_error, kReturnNotConfirmed);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"window-presentation", "resource-return-request"}));
}

TEST_F(ResourceMeasureTest, ReadyEventsOnlyCountWithTheirIdWithinThreeSeconds) {
  struct Case {
    const char* payload;
    std::uint64_t arrival_ms;
    std::optional<std::uint64_t> latency;
  };
  const Case cases[] = {{" 7 ", 40, 40},       {"\"7\"", 40, std::nullopt}, {"8", 40, std::nullopt},
                        {"7", 3000, 3000},     {"7", 3001, std::nullopt},   {"-7", 1, std::nullopt}};
  for (const Case& c : cases) {
    ReturnReadyWaiter waiter;
    waiter.start_ns = 1'000'000'000;
    waiter.request_id = 7;
    accept_return_ready(waiter, c.payload, waiter.start_ns + c.arrival_ms * 1'000'000);
    EXPECT_EQ(waiter.latency_ms, c.latency) << c.payload << " at " << c.arrival_ms;
  }
  ReturnReadyWaiter twice;
  twice.request_id = 3;
  accept_return_ready(twice, "3", 5'000'000);
  accept_return_ready(twice, "3", 9'000'000);
  EXPECT_EQ(twice.latency_ms, 5u) << "two events, one latency from the first";
}

TEST_F(ResourceMeasureTest, FailedShowStepsAreReportedAndNoRequestIsSent) {
  auto windowless = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{}, platform::shell::AppConfig{},
                                                                 platform::shell::Hooks{}, *states_);
  auto shell = app::make_resource_shell(*windowless, platform());
  TimedReturn r = timed_window_return(platform(), *shell, "resource-return-request", "resource-return-ready", 1,
                                      platform().clock.monotonic_ns());
  EXPECT_EQ(r.step_failures,
            (std::vector<std::string>{"显示窗口失败：主窗口不可用", "还原窗口失败：主窗口不可用", "聚焦窗口失败：主窗口不可用"}));
  EXPECT_EQ(std::get<std::string>(r.timing), kReturnStepsFailed);
  EXPECT_TRUE(event_names().empty());
}

TEST_F(ResourceMeasureTest, BegunWindowReturnCompletesWithItsSequence) {
  set_window(false, false, false);
  auto returns = std::make_shared<WindowReturnState>();
  begin_window_return(platform(), shell_, returns);
  begin_window_return(platform(), shell_, returns);
  ASSERT_TRUE(returns->snapshot());
  EXPECT_EQ(returns->snapshot()->sequence, 1u) << "a second begin while pending keeps the first";
  // The return runs on the blocking pool; its window steps come to this thread.
  for (int i = 0; i < 2000 && returns->snapshot()->pending; ++i) {
    core_->run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto done = returns->snapshot();
  EXPECT_FALSE(done->pending);
  EXPECT_EQ(done->elapsed_ms, 120u) << (done->error ? *done->error : "");
  EXPECT_TRUE(wait_for_events(3));
  EXPECT_EQ(events().back().first, "window-return-complete");
  EXPECT_EQ(events().back().second, "1");
}

class ResourceCommandRows : public ResourceMeasureTest {
 protected:
  void SetUp() override {
    ResourceMeasureTest::SetUp();
    states_->manage(resident_, "ResidentState");
    states_->manage(baseline_, "ResourceBaselineState");
    states_->manage(std::make_shared<WindowReturnState>(), "WindowReturnState");
    process_ = std::make_unique<app::ProcessServices>(platform());
    dispatcher_ = std::make_unique<app::Dispatcher>(ipc::resource_measure_commands(*process_), platform().pool);
  }
  void TearDown() override {
    platform().pool.shutdown();
    ResourceMeasureTest::TearDown();
  }
  testing::RecordingReply::Answer invoke(const std::string& command, const std::string& body) {
    auto reply = std::make_shared<testing::RecordingReply>();
    auto call = testing::json_call(command, body, reply);
    if (!dispatcher_->invoke_handler(*core_, call)) return {false, "not taken"};
    return reply->wait().value_or(testing::RecordingReply::Answer{false, "no answer"});
  }

  std::shared_ptr<ResourceBaselineState> baseline_ = std::make_shared<ResourceBaselineState>();
  std::unique_ptr<app::ProcessServices> process_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

TEST_F(ResourceCommandRows, RetiredTraceAndBusySlotAnswerBeforeAnythingRuns) {
  ASSERT_TRUE(baseline_->begin_resource_measurement(SampleMode::Tray));
  const std::uint64_t revision = baseline_->revision();
  const auto traced = invoke("measure_runtime_resource_baseline", R"({"mode":"visible","trace":true})");
  EXPECT_FALSE(traced.ok);
  EXPECT_EQ(traced.json, "\"" + std::string(kTraceRetired) + "\"");
  const auto second = invoke("measure_runtime_resource_baseline", R"({"mode":"visible","trace":null})");
  EXPECT_EQ(second.json, "\"" + std::string(kMeasurementBusy) + "\"");
  EXPECT_EQ(baseline_->revision(), revision);
  const auto bad = invoke("measure_runtime_resource_baseline", R"({"mode":"hidden"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.json.find("mode"), std::string::npos) << bad.json;

  const auto status = invoke("runtime_resource_baseline_status", "{}");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.json.rfind(R"({"busy":true,"mode":"tray","revision":1,"reports":[])", 0), 0u) << status.json;
}

}  // namespace
}  // namespace kova::measure

namespace kova::measure {
namespace {

// The whole desktop protocol on the test's clock: the test thread is the main thread
// and the resident monitor scans at every sleep.
class JointAcceptanceRun : public ResourceMeasureTest {
 protected:
  void SetUp() override {
    ResourceMeasureTest::SetUp();
    auto recovery = std::make_shared<app::StartupRecoveryState>();
    recovery->status->store(1);
    states_->manage(recovery, "StartupRecoveryState");
    build_tray();
    // The web view's processes start with its first controller, as the window's first show starts them.
    (void)host().web_views().controller("main");
    folder_ = *platform().environment.known_folder(platform::KnownFolder::LocalAppData) + "\\run";
    ASSERT_TRUE(platform().files.create_directory(folder_));
    clock_.set_after_sleep([this] {
      games::resident::ResidentStatus status;
      status.monitoring = true;
      status.last_scan_unix_ms = clock_.unix_ms();
      resident_->replace_status(status);
      if (!core_->on_main_thread()) return;
      // A return runs on the blocking pool; the main thread serves its window steps
      // and waits for it in real time, so the test's clock does not run past it.
      for (int i = 0; i < 5000; ++i) {
        core_->run_pending();
        const auto r = returns_->snapshot();
        if (!r || !r->pending) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  std::string file(const std::string& name) { return testing::read_host_file(folder_ + "/" + name); }

  std::shared_ptr<ResourceBaselineState> baseline_ = std::make_shared<ResourceBaselineState>();
  std::shared_ptr<WindowReturnState> returns_ = std::make_shared<WindowReturnState>();
  std::string folder_;
};

TEST_F(JointAcceptanceRun, DesktopRunWithEveryCheckPassingLeavesEveryFileAndNoPass) {
  ResourceCheckServices services{platform(), shell_, resident_, baseline_, returns_};
  const std::uint64_t start = clock_.monotonic_ns();
  run_joint_acceptance(services, folder_, false);
  EXPECT_GE(clock_.monotonic_ns() - start, 278'000'000'000u);

  for (const char* name : {"started.json", "visible-before.json", "tray-00.json", "tray-01.json", "tray-02.json",
                           "core-00.json", "core-01.json", "core-02.json", "return-0.json", "return-1.json",
                           "return-2.json", "visible-after.json"})
    EXPECT_TRUE(testing::host_file_exists(folder_ + "/" + name)) << name;
  EXPECT_FALSE(testing::host_file_exists(folder_ + "/failure.json")) << file("failure.json");
  const std::string summary = file("summary.json");
  EXPECT_NE(summary.find("\"automated_budget_checks_passed\": true"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"joint_acceptance_passed\": false"), std::string::npos);
  EXPECT_NE(summary.find("\"failures\": [],"), std::string::npos);
  EXPECT_LT(summary.find("\"findings\""), summary.find("\"finished_unix_ms\""));
  EXPECT_NE(file("tray-02.json").find("\"scenario\": \"Explicit resource check: Tray / 托盘隐藏\""), std::string::npos);
  const std::string core = file("core-00.json");
  EXPECT_LT(core.find("\"after\""), core.find("\"before\""));
  EXPECT_NE(file("return-2.json").find("\"sequence\": 3,"), std::string::npos);

  const auto s = baseline_->snapshot_resource_baseline_state();
  EXPECT_FALSE(s.busy);
  EXPECT_FALSE(s.check_progress);
  EXPECT_EQ(s.last_report->context->mode, SampleMode::Visible);
  EXPECT_TRUE(main_visible());
}

TEST_F(JointAcceptanceRun, AGameRunWithoutAGameOrABusySlotStopsWithFailureJson) {
  ResourceCheckServices services{platform(), shell_, resident_, baseline_, returns_};
  run_joint_acceptance(services, folder_, true);
  EXPECT_NE(file("failure.json").find(kScenarioMismatch), std::string::npos);
  EXPECT_FALSE(testing::host_file_exists(folder_ + "/visible-before.json"));
  EXPECT_EQ(baseline_->snapshot_resource_baseline_state().error, kScenarioMismatch);

  const std::string second = folder_ + "/busy";
  ASSERT_TRUE(platform().files.create_directory(second));
  ASSERT_TRUE(baseline_->begin_resource_measurement(SampleMode::Tray));
  run_joint_acceptance(services, second, false);
  EXPECT_NE(testing::read_host_file(second + "/failure.json").find(kMeasurementBusy), std::string::npos);
  EXPECT_FALSE(testing::host_file_exists(second + "/started.json"));
  EXPECT_TRUE(baseline_->snapshot_resource_baseline_state().busy) << "the running measurement is not finished";
}

}  // namespace
}  // namespace kova::measure
