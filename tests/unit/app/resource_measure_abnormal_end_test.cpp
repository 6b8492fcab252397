// A resource measurement whose sampling ends abnormally (a failure escaping a system
// call) on the simulated desktop, on the test's clock: it answers with its own text,
// keeps that text as the state's error, frees the slot for the next measurement and
// brings a window it hid back with a timed return.
#include <gtest/gtest.h>

#include "app/resource_shell_bridge.h"
#include "games/resident/resident_state.h"
#include "measure/resource/runtime_resource_session.h"
#include "support/shell_fixture.h"

namespace kova::measure {
namespace {

class AbnormalResourceMeasurement : public testing::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    ASSERT_TRUE(core_->window_operation("main", [](platform::shell::WindowState& w) {
      w.visible = true;
      w.minimized = false;
      w.focused = true;
    }));
    ASSERT_TRUE(platform().tray.build_icon({.id = "brumel-tray"}));
    games::resident::ResidentStatus status;
    status.monitoring = true;
    resident_->replace_status(status);
    shell_ = app::make_resource_shell(*core_, platform());
    // The page paints 120 ms after it is asked to.
    core_->observe_events([this](const std::string& name, const std::string& payload) {
      if (name != "resource-return-request") return;
      clock_.advance(std::chrono::milliseconds(120));
      core_->deliver_page_event("resource-return-ready", payload);
    });
  }

  // The measurement's answer; a failure that escapes it is reported as such.
  Result<ResourceSnapshot> measure(SampleMode mode) {
    ResourceSession session{platform(), shell_, *resident_};
    try {
      return measure_runtime_resource_baseline(session, state_, mode, std::nullopt);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the failure escaped the measurement: " << e.what();
      return fail("escaped");
    }
  }

  std::shared_ptr<games::resident::ResidentState> resident_ = std::make_shared<games::resident::ResidentState>();
  std::shared_ptr<ResourceShell> shell_;
  ResourceBaselineState state_;
};

TEST_F(AbnormalResourceMeasurement, AnEscapingFailureIsRecordedFreesTheSlotAndReturnsTheWindow) {
  const std::string text = "资源测量线程失败：simulated failure escaping GetProcessHandleCount";
  for (const SampleMode mode : {SampleMode::Tray, SampleMode::Visible}) {
    const char* name = sample_mode_display(mode);
    const auto earlier = state_.snapshot_resource_baseline_state().last_report;
    auto scenario = [](const std::optional<ResourceSnapshot>& r) { return r ? r->scenario : std::string("none"); };
    faults().throw_at("GetProcessHandleCount");
    auto report = measure(mode);
    ASSERT_FALSE(report) << name;
    EXPECT_EQ(report.error().message, text) << name;
    const auto s = state_.snapshot_resource_baseline_state();
    EXPECT_FALSE(s.busy) << name << ": the slot is free again";
    EXPECT_EQ(s.error, text) << name;
    EXPECT_EQ(scenario(s.last_report), scenario(earlier)) << name << ": the earlier report stays";
    EXPECT_TRUE(main_visible()) << name << ": the window is back";
    if (mode == SampleMode::Tray) {
      EXPECT_EQ(s.return_latency_ms, 120u) << "the hidden window came back with a timed return";
      EXPECT_FALSE(s.completion_warning);
    }
    // The next measurement runs and is recorded.
    auto next = measure(mode);
    ASSERT_TRUE(next) << name << ": " << next.error().message;
    const auto after = state_.snapshot_resource_baseline_state();
    EXPECT_FALSE(after.busy) << name;
    EXPECT_FALSE(after.error) << name;
    EXPECT_TRUE(after.last_report) << name;
  }
}

}  // namespace
}  // namespace kova::measure
