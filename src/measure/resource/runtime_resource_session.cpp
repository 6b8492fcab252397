/*
 * Runs the resource measurements from command to recorded result.
 * measure_runtime_resource_baseline claims the one measurement slot, hides the window for tray
 * mode or requires it to be shown, samples, records the result, and for tray mode brings the
 * window back with timing before freeing the slot. Both that route and run_explicit_resource_check
 * go through sample, which takes the snapshot and attaches the judged context. MeasurementSlot
 * frees the claim on early exits as well. The calls block for the whole settling and sampling
 * time, so they belong on a thread that may wait.
 */
#include "measure/resource/runtime_resource_session.h"

#include <chrono>
#include <exception>

#include "games/resident/running_games_view.h"
#include "measure/resource/resource_window_return.h"
#include "platform/platform.h"
#include "platform/stop_sleep.h"

namespace kova::measure {
namespace {

constexpr std::uint64_t kSecondNs = 1'000'000'000;

const char* presentation_label(WindowPresentation state) {
  switch (state) {
    case WindowPresentation::ShownForeground: return "面板显示 · 前台";
    case WindowPresentation::ShownBackground: return "面板显示 · 非前台";
    case WindowPresentation::Minimized: return "窗口最小化";
    case WindowPresentation::Hidden: return "托盘隐藏";
  }
  return "";
}

// Decides whether the figures cover the whole tree: one missing value in one process is enough for
// false, as the totals would then be too low. Handles count only when the caller asks for them.
bool metrics_complete(const ResourceSnapshot& snap, bool need_handles) {
  if (snap.process_tree_changed || snap.processes.empty()) return false;
  for (const auto& e : snap.processes) {
    if (!e.private_working_set_mb || !e.private_mb || !e.cpu_percent) return false;
    if (need_handles && !e.handle_count) return false;
  }
  return true;
}

// settle_and_check switches two things together: waiting settle_ms first, and refusing a window
// that does not suit the mode. When it is false, settle_ms is merely recorded and handle counts
// become part of completeness.
struct Sampling {
  SampleMode mode;
  bool settle_and_check;
  std::uint64_t settle_ms;
  std::uint64_t window_seconds;
};

// The shared road of both measurements: state, context, snapshot.
Result<std::pair<ResourceSnapshot, std::string>> sample(ResourceSession& session, platform::WindowHandle hwnd,
                                                        const Sampling& how) {
  // The settling wait can be cut short by the session's ending, so quitting need not sit out 30 s.
  if (how.settle_and_check &&
      !platform::sleep_unless_stopped(session.platform.clock, std::chrono::milliseconds(how.settle_ms), session.ending))
    return fail(kResourceStoppedByQuit);
  // Queried after the settling wait, so the starting state is the one sampling really begins with.
  auto state = session.shell->presentation(hwnd);
  if (!state) return std::unexpected(state.error());
  // Without settle_and_check an unsuitable window is still sampled, but comparison_exclusion_text
  // then marks the result as not comparable.
  if (how.settle_and_check && !presentation_fits(how.mode, *state)) return fail(kWindowStateNotKept);
  ResourceMeasurement measurement =
      new_measurement(how.mode, *state, games::resident::read_running_games_view(session.resident), how.settle_ms);
  std::string target_at_start = session.shell->describe_memory_target();
  // The context refers to measurement, so the checks during sampling write straight into it.
  SamplingContext context{measurement, [&] { return session.shell->presentation(hwnd); }, session.resident,
                          session.ending, kResourceStoppedByQuit};
  auto snap = take_resource_snapshot(session.platform, measurement.games.sessions.size(), how.window_seconds * kSecondNs,
                                     context);
  if (!snap) return std::unexpected(snap.error());
  // Judged after sampling, when the change flags are final, and before the next line moves the
  // measurement into the snapshot.
  comparison_exclusion_text(measurement, metrics_complete(*snap, !how.settle_and_check));
  snap->context = std::move(measurement);
  return std::pair(std::move(*snap), std::move(target_at_start));
}

// The measurement slot begun for one command: finished on every path, and a window
// the command hid is shown again even when its timed return never came to run.
class MeasurementSlot {
 public:
  // Construct it only after begin_resource_measurement has succeeded; otherwise its destructor
  // would finish a measurement that belongs to someone else.
  MeasurementSlot(ResourceBaselineState& state, ResourceShell& shell) : state_(state), shell_(shell) {}
  MeasurementSlot(const MeasurementSlot&) = delete;
  MeasurementSlot& operator=(const MeasurementSlot&) = delete;
  // Covers exits before finish, including exceptions. Showing the window may throw, and an
  // exception leaving a destructor would end the program, hence the catch.
  ~MeasurementSlot() {
    if (finished_) return;
    try {
      if (hidden_) shell_.show_main_window();
    } catch (...) {
      // The slot is freed all the same: a window left hidden is the lesser harm.
    }
    // Reached even when showing the window failed, so the busy state does not outlast the command.
    state_.finish_resource_measurement(std::nullopt, ReturnUntouched{});
  }
  void window_hidden() { hidden_ = true; }
  bool returns_window() const { return hidden_; }
  void finish(std::optional<std::string> warning, const FinishReturn& outcome) {
    // Set before the call, so the destructor does not finish the same measurement again.
    finished_ = true;
    state_.finish_resource_measurement(std::move(warning), outcome);
  }

 private:
  ResourceBaselineState& state_;
  ResourceShell& shell_;
  bool hidden_ = false;
  bool finished_ = false;
};

// The sampling window as a task of its own: one that ends abnormally is a failure
// with its text, never a lost answer.
Result<ResourceSnapshot> run_sampling_task(ResourceSession& session, platform::WindowHandle hwnd, SampleMode mode) {
  // An exception becomes an ordinary failure here, so the caller still records it and goes on to
  // bring back a hidden window.
  try {
    return run_resource_sampling_window(session, hwnd, mode);
  } catch (const std::exception& e) {
    return fail(std::string(kSamplingTaskFailed) + e.what());
  } catch (...) {
    return fail(std::string(kSamplingTaskFailed) + "unknown failure");
  }
}

}  // namespace

Result<ResourceSnapshot> run_resource_sampling_window(ResourceSession& session, platform::WindowHandle hwnd,
                                                      SampleMode mode) {
  const bool tray = mode == SampleMode::Tray;
  // Tray mode settles 30 s and samples 10 s, about 40 s in all; Visible takes 10 s and 5 s, about
  // 15 s.
  auto sampled = sample(session, hwnd, {mode, true, tray ? 30000u : 10000u, tray ? 10u : 5u});
  if (!sampled) return std::unexpected(sampled.error());
  auto& [snap, target_at_start] = *sampled;
  // The dereference relies on sample having filled in the context on success.
  const ResourceMeasurement& m = *snap.context;
  // Built from the starting state and the first view of the games, such as "托盘隐藏 · 2 个游戏会话"; later
  // changes appear in the reason instead.
  snap.scenario = presentation_label(m.initial);
  snap.scenario += m.games_unreadable ? std::string(" · 游戏会话读取异常")
                                      : " · " + std::to_string(m.games.sessions.size()) + " 个游戏会话";
  snap.interpretation.push_back(m.reason);
  snap.interpretation.push_back("采样开始：" + target_at_start);
  // Queried again now, so the report shows the memory target at both ends of the sampling.
  snap.interpretation.push_back("采样结束：" + session.shell->describe_memory_target());
  snap.interpretation.push_back(
      "主指标为真实私有工作集，私有提交另列；低内存目标可能降低工作集而私有提交量变化不大。目标回读不代表回收已完成，换页可能增加界面恢复开销。");
  // snap is a reference into sampled, not a local object, so without the explicit move the
  // snapshot would be copied.
  return std::move(snap);
}

Result<ResourceSnapshot> run_explicit_resource_check(ResourceSession& session, platform::WindowHandle hwnd,
                                                     std::uint64_t window_seconds, SampleMode mode) {
  // The 3000 ms is recorded as the settling time but not waited for here, since settle_and_check
  // is false.
  auto sampled = sample(session, hwnd, {mode, false, 3000, window_seconds});
  if (!sampled) return std::unexpected(sampled.error());
  ResourceSnapshot& snap = sampled->first;
  snap.scenario = std::string("Explicit resource check: ") + sample_mode_display(mode) + " / " +
                  presentation_label(snap.context->initial);
  // Replaces the list from take_resource_snapshot, whereas the baseline route appends to it.
  snap.interpretation = {"Explicit bounded resource check; raw window persisted to local JSON.",
                         "Private working set includes app descendants; shared PresentMon service is separate.",
                         "Memory is an endpoint, CPU is a whole-machine-normalized interval mean.",
                         "Native window and cached game identity checked every 100 ms; shorter changes may be missed.",
                         session.shell->describe_memory_target()};
  return std::move(snap);
}

Result<ResourceSnapshot> measure_runtime_resource_baseline(ResourceSession& session, ResourceBaselineState& state,
                                                           SampleMode mode, std::optional<bool> trace) {
  // Refused before the slot is claimed, so such a call neither disturbs a running measurement nor
  // leaves a busy state behind.
  if (trace.value_or(false)) return fail(kTraceRetired);
  if (auto begun = state.begin_resource_measurement(mode); !begun) return std::unexpected(begun.error());
  MeasurementSlot slot(state, *session.shell);

  // Wrapped in a lambda so that its early returns still reach the recording and the window's
  // return below.
  auto measured = [&]() -> Result<ResourceSnapshot> {
    auto window = session.shell->main_window();
    if (!window) return fail("主窗口不可用");
    auto hwnd = session.shell->main_window_hwnd();
    if (!hwnd) return std::unexpected(hwnd.error());
    if (mode == SampleMode::Tray) {
      // Checked before hiding, because without the tray icon the user might have no way to bring
      // the window back.
      if (!session.shell->tray_ready()) return fail("托盘入口尚未就绪，未隐藏窗口");
      if (auto done = window->hide(); !done) return fail("隐藏到托盘失败：" + platform::os_error_text(done.error()));
      session.shell->request_memory_target();
      // Set only once hide has succeeded; from here on each way out must deal with the hidden
      // window.
      slot.window_hidden();
    } else {
      auto shown = session.shell->presentation(*hwnd);
      if (!shown) return std::unexpected(shown.error());
      if (!app::presentation_shown(*shown)) return fail("请在面板显示时发起测量");
    }
    // The command already runs on the blocking pool: the window runs here.
    return run_sampling_task(session, *hwnd, mode);
  }();
  // At the process's ending nothing is recorded, and no page is left to time a return.
  if (session.ending.stop_requested()) {
    // An explicit finish keeps the destructor from showing the window while the process is ending.
    slot.finish(std::nullopt, ReturnUntouched{});
    return fail(kResourceStoppedByQuit);
  }
  // Failures are recorded too. The slot stays claimed meanwhile, so another measurement cannot
  // start before the window is back.
  state.record_resource_measurement(measured);

  // Holds after a failed sampling as well: what matters is that the window was hidden, not that a
  // result exists.
  if (slot.returns_window()) {
    // The state's revision serves as the id that the page's ready event must repeat to be
    // accepted.
    const std::uint64_t request_id = state.revision();
    // Started after sampling and recording, so the latency covers the return alone.
    const std::uint64_t start_ns = session.platform.clock.monotonic_ns();
    TimedReturn r = timed_window_return(session.platform, *session.shell, "resource-return-request",
                                        "resource-return-ready", request_id, start_ns);
    std::optional<std::string> warning;
    // The two results are separate: failed window steps go into the warning, while the timing
    // carries either the latency or the text saying why there is none.
    if (!r.step_failures.empty()) warning = join_texts(r.step_failures, "；");
    FinishReturn outcome = ReturnUntouched{};
    if (const auto* ms = std::get_if<std::uint64_t>(&r.timing))
      outcome = *ms;
    else
      outcome = std::get<std::string>(r.timing);
    // The slot is freed last, which for tray mode can be about 3 s after the result was recorded
    // if the page does not answer.
    slot.finish(std::move(warning), outcome);
  } else {
    slot.finish(std::nullopt, ReturnUntouched{});
  }
  // The sampling result is returned unchanged; a failed or untimed window return does not turn it
  // into an error.
  return measured;
}

}  // namespace kova::measure
