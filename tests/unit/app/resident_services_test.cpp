/*
 * Drives the telemetry pass and the start of the resident services against a simulated shell,
 * judging them by the events they emit and by the tray tooltip. Some tests call the tick directly
 * on the test thread, so that each window state meets exactly one pass. Others start the real
 * services, wait for events to arrive from the telemetry thread and end the threads before
 * counting what was sent. Hooks in the services' resident table replace the governor, the sampler
 * and the status emitter, and have to be set before the tick or start that uses them.
 */
#include "app/resident_services.h"

#include <gtest/gtest.h>

#include "app/tray.h"
#include "support/shell_fixture.h"

namespace kova::app {
namespace {

class ResidentServicesTest : public testing::ShellFixture {
 protected:
  // Prepares the state for direct ticks. With `with_window` false the window handle keeps its
  // default, which is how a test gets a tick that has no window to ask.
  TelemetryThreadState& telemetry(bool with_window = true) {
    state_.app = core_;
    if (with_window) state_.main_window = *core_->get_window("main")->native_handle();
    return state_;
  }
  void tick() { telemetry_tick(state_, *services_); }
  // Keeps the order of emission and drops events of other names, so a test can compare the whole
  // history of one event.
  std::vector<std::string> payloads(const std::string& event) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events())
      if (name == event) out.push_back(payload);
    return out;
  }
  void set_window(bool visible, bool minimized, bool focused) {
    (void)core_->window_operation("main", [=](platform::shell::WindowState& w) {
      w.visible = visible;
      w.minimized = minimized;
      w.focused = focused;
    });
  }
  TelemetryThreadState state_;
};

TEST_F(ResidentServicesTest, WindowPresentationAtTheFirstTickAndOnChangeOnly) {
  int resident_flushes = 0;
  services_->resident.emit_resident_status = [&](platform::shell::AppHandle&, bool force) {
    EXPECT_FALSE(force);
    ++resident_flushes;
  };
  telemetry();
  struct Step {
    bool visible, minimized, focused;
    // Cumulative: the whole history is compared after each tick, so a repeated event fails the row
    // just as a missing one does.
    std::vector<std::string> presentation_so_far;
  };
  const Step steps[] = {
      {false, false, false, {"false"}},                          // hidden logon start
      {false, false, false, {"false"}},                          // no change, no event
      {true, false, true, {"false", "true"}},                    // shown
      {true, false, false, {"false", "true"}},                   // not foreground still counts
      {true, true, false, {"false", "true", "false"}},           // minimised
      {true, false, false, {"false", "true", "false", "true"}},  // restored
  };
  for (const auto& s : steps) {
    set_window(s.visible, s.minimized, s.focused);
    tick();
    EXPECT_EQ(payloads(kWindowPresentationEvent), s.presentation_so_far);
  }
  // Rows three, four and six are visible and not minimised, which gives three flushes. The fourth
  // counts although its presentation did not change, so a flush is tied to being presented and not
  // to the change.
  EXPECT_EQ(resident_flushes, 3);  // only at the presented ticks
}

TEST_F(ResidentServicesTest, AMissingWindowCountsAsPresented) {
  telemetry(false);
  // The shell's window is hidden here, so the "true" below can only come from the missing handle.
  set_window(false, false, false);
  tick();
  tick();
  EXPECT_EQ(payloads(kWindowPresentationEvent), (std::vector<std::string>{"true"}));
}

TEST_F(ResidentServicesTest, AVanishedWindowCountsAsPresented) {
  telemetry();
  set_window(false, false, false);
  tick();
  // The window itself stays hidden; only the handle stops matching, and that alone turns the
  // earlier "false" into "true".
  state_.main_window = platform::WindowHandle{0xdead};  // no longer names the window
  tick();
  EXPECT_EQ(payloads(kWindowPresentationEvent), (std::vector<std::string>{"false", "true"}));
}

TEST_F(ResidentServicesTest, TelemetryGoesOutOnlyWhilePresentedAndAFailureBecomesARecord) {
  std::vector<bool> asked;
  services_->resident.sample_system_telemetry =
      [&](bool presented, std::uint64_t) -> Result<std::optional<SystemTelemetry>> {
    asked.push_back(presented);
    // The call is recorded before this check, so the third tick is the one that fails: the first
    // runs hidden, the second publishes a sample, the third publishes the failure.
    if (asked.size() == 3) return fail("性能计数器不可用");
    SystemTelemetry t;
    t.available = true;
    t.system_cpu_percent = 12.5;
    return std::optional<SystemTelemetry>(t);
  };
  telemetry();
  set_window(false, false, false);
  tick();  // a sampler that answers while hidden is still not published
  EXPECT_TRUE(payloads(kSystemTelemetryEvent).empty());
  set_window(true, false, true);
  tick();
  tick();
  EXPECT_EQ(asked, (std::vector<bool>{false, true, true}));
  const auto records = payloads(kSystemTelemetryEvent);
  ASSERT_EQ(records.size(), 2u);
  auto failed = json::decode_text<SystemTelemetry>(records[1]);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->available);
  EXPECT_EQ(failed->error, "性能计数器不可用");
  // The sample before had 12.5 here, so a failure record carries nothing over from the last good
  // one.
  EXPECT_EQ(failed->system_cpu_percent, 0);
  EXPECT_TRUE(failed->logical_cpu_percent.empty());
  EXPECT_FALSE(failed->background_cpu_percent || failed->game_cpu_percent);
  EXPECT_EQ(failed->memory_total_bytes, 0u);
  EXPECT_EQ(failed->sampled_at_unix_ms, clock_.unix_ms());
  // The time comes from the argument: zero stays zero and no clock is read in its place.
  EXPECT_EQ(telemetry_failure_record("x", 0).sampled_at_unix_ms, 0u);
}

TEST_F(ResidentServicesTest, AGovernorThatCannotStartFailsTheStartAndNoTelemetryRuns) {
  bool sampled = false;
  services_->resident.start_runtime_governor = [](platform::shell::AppHandle&, ResidentTickCallback) -> Result<void> {
    return fail("启动 Runtime Governor 失败: 资源不足");
  };
  services_->resident.sample_system_telemetry =
      [&](bool, std::uint64_t) -> Result<std::optional<SystemTelemetry>> {
    sampled = true;
    return std::optional<SystemTelemetry>();
  };
  auto started = start_resident_services(*core_, *services_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "启动 Runtime Governor 失败: 资源不足");
  // Ended before the checks, so that they look at a settled state and not at one a thread could
  // still change.
  services_->threads->end_all();
  EXPECT_FALSE(sampled);
  EXPECT_TRUE(events().empty());
}

TEST_F(ResidentServicesTest, TheTelemetryThreadPublishesThePresentationAtItsFirstTick) {
  ASSERT_TRUE(start_resident_services(*core_, *services_));
  ASSERT_TRUE(wait_for_events(1));
  EXPECT_EQ(events()[0], (std::pair<std::string, std::string>{kWindowPresentationEvent, "false"}));
}

TEST_F(ResidentServicesTest, AGovernorTickSetsTheTrayAndItsEventWaitsForTheWindow) {
  ResidentTickCallback on_tick;
  // The callback is kept and not run, which lets the test decide when a governor tick happens.
  services_->resident.start_runtime_governor = [&](platform::shell::AppHandle&, ResidentTickCallback callback) {
    on_tick = std::move(callback);
    return Result<void>();
  };
  ASSERT_TRUE(build_tray(*core_, *services_, false));
  ASSERT_TRUE(start_resident_services(*core_, *services_));
  ASSERT_TRUE(on_tick);

  games::resident::ResidentStatus status = games::resident::new_resident_status();
  status.monitoring = true;
  status.running_games.resize(2);
  status.running_games[0].name = "A";
  status.running_games[1].name = "B";
  (void)services_->resident_state->replace_status(status);
  on_tick(status, true);
  // The tray update is queued on the shell, so the queue is drained until a pass runs nothing; the
  // tooltip is read only after that.
  while (core_->run_pending() > 0) {
  }
  EXPECT_EQ(host().tray().icon(kTrayId)->tooltip, "Kova · 运行中: A、B");
  EXPECT_TRUE(payloads(games::resident::kResidentStatusEvent).empty()) << "the window is in the tray";

  set_window(true, false, true);
  auto resident_events = [&] { return payloads(games::resident::kResidentStatusEvent).size(); };
  // Each round waits for one more event of whatever name, because the presentation and telemetry
  // events share the list and may come before the resident status.
  for (int i = 0; i < 1000 && resident_events() == 0; ++i) ASSERT_TRUE(wait_for_events(events().size() + 1));
  // Several more telemetry passes send no second copy.
  const std::uint64_t shown_at = clock_.monotonic_ns();
  for (int i = 0; i < 1000 && clock_.monotonic_ns() < shown_at + 3'000'000'000u; ++i)
    ASSERT_TRUE(wait_for_events(events().size() + 1));
  // Ended before the count, so no late pass can add a copy between reading the list and checking
  // its size.
  services_->threads->end_all();
  const auto sent = payloads(games::resident::kResidentStatusEvent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("name":"A")"), std::string::npos);

  // The kept callback still reaches the tray after the threads have ended, and a status without
  // games replaces the list of names in the tooltip.
  on_tick(games::resident::new_resident_status(), false);
  while (core_->run_pending() > 0) {
  }
  EXPECT_EQ(host().tray().icon(kTrayId)->tooltip, "Kova · 常驻监测中");
}

}  // namespace
}  // namespace kova::app
