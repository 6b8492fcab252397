#include "app/window_memory.h"

#include "app/main_window.h"
#include "app/window_presentation.h"

namespace kova::app {
namespace {

using platform::ComError;
using platform::MemoryUsageTargetLevel;
using platform::WebViewController;

std::uint64_t whole_seconds_between(std::uint64_t now, std::uint64_t then) {
  return now > then ? (now - then) / 1'000'000'000ULL : 0;
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

struct Attempt {
  bool dispatch = false;
  std::uint64_t id = 0;
};

// One track's decision, under its lock. Every wanted visibility gets at most three
// attempts at least a second apart; a new wanted visibility starts a fresh budget.
Attempt attempt_rule(TargetTrack& track, bool want, std::uint64_t now) {
  if (!track.requested || *track.requested != want) {
    track.requested = want;
    track.attempts = 0;
    track.last_attempt_ns.reset();
    track.message.reset();
  }
  if (track.in_flight) {
    if (whole_seconds_between(now, track.attempt_id_since) < kWebViewJobTimeoutSeconds) return {};
    settle_target_track(track, want, std::string(kWebViewJobTimedOut));
  }
  if (track.confirmed == want) return {};
  if (track.attempts >= 3) return {};
  if (track.last_attempt_ns && whole_seconds_between(now, *track.last_attempt_ns) < 1) return {};
  track.in_flight = true;
  ++track.attempts;
  track.last_attempt_ns = now;
  track.attempt_id_since = now;
  return {true, ++track.attempt_id};
}

bool current_attempt(const TargetTrack& track, std::uint64_t id) {
  return track.in_flight && track.attempt_id == id;
}

void settle_attempt(std::mutex& mutex, TargetTrack& track, std::uint64_t id, bool want,
                    const std::optional<std::string>& failure) {
  std::lock_guard lock(mutex);
  if (current_attempt(track, id)) settle_target_track(track, want, failure);
}

std::optional<std::string> failure_of(const Result<void>& r) {
  if (r) return std::nullopt;
  return r.error().message;
}

std::string memory_text(const TargetTrack& t) {
  if (t.message) return "WebView2 内存目标未确认（不停止功能）：" + *t.message;
  if (t.in_flight) return "WebView2 内存目标切换中，尚未确认";
  if (!t.confirmed) return "WebView2 内存目标尚未确认";
  if (*t.confirmed)
    return "WebView2 Normal 内存目标已回读；面板显示时恢复，不保证已换出的页面立即驻留";
  return "WebView2 Low 内存目标已回读；隐藏/最小化即请求，实际回收异步完成，不暂停脚本";
}

std::string visibility_text(const TargetTrack& t, const std::optional<bool>& before) {
  if (t.message) return "控件可见状态未确认：" + *t.message;
  if (t.in_flight) return "控件可见状态切换中";
  if (!t.confirmed) return "控件可见状态尚未确认";
  return std::string("控件 IsVisible=") + bool_text(*t.confirmed) + " 已回读（同步前 " +
         (before ? bool_text(*before) : "未知") + "）";
}

}  // namespace

void settle_target_track(TargetTrack& track, bool want, const std::optional<std::string>& failure) {
  track.in_flight = false;
  if (failure) {
    track.confirmed.reset();
    track.message = *failure;
  } else {
    track.confirmed = want;
    track.message.reset();
  }
}

bool low_target_confirmed_hidden(WindowMemoryState& state) {
  std::lock_guard memory(state.memory_mutex);
  std::lock_guard visibility(state.visibility_mutex);
  return !state.memory.in_flight && state.memory.confirmed == false &&
         !state.visibility.in_flight && state.visibility.confirmed == false;
}

platform::SysResult<void> with_main_web_view(platform::shell::AppHandle& app,
                                             platform::WebViews& web_views,
                                             std::function<void(WebViewController&)> job) {
  return app.run_on_main_thread([&web_views, job = std::move(job)] {
    // A window without a web view never runs the job; the tracks time it out.
    if (auto controller = web_views.controller(kMainWindow)) job(*controller);
  });
}

void request_webview_memory_target(platform::shell::AppHandle& app) {
  auto state = app.state<WindowMemoryState>();
  if (!state) return;
  if (!app.get_window(kMainWindow)) return;
  auto hwnd = main_window_hwnd(app);
  if (!hwnd) return;
  auto presentation = window_presentation_state(app, *hwnd);
  if (!presentation) return;
  const bool want = presentation_shown(*presentation);
  const std::uint64_t now = state->clock.monotonic_ns();

  Attempt memory, visibility;
  {
    std::lock_guard lock(state->memory_mutex);
    memory = attempt_rule(state->memory, want, now);
  }
  {
    std::lock_guard lock(state->visibility_mutex);
    visibility = attempt_rule(state->visibility, want, now);
  }
  const bool low_confirmed = low_target_confirmed_hidden(*state);
  request_ui_reclaim(app, !want, low_confirmed);
  if (!memory.dispatch && !visibility.dispatch) return;

  MemoryTargetJob job{app.share(),         *hwnd,        want, memory.dispatch, memory.id,
                      visibility.dispatch, visibility.id};
  auto queued = with_main_web_view(
      app, state->web_views, [job](WebViewController& c) { on_memory_target_callback(job, c); });
  if (queued) return;
  const std::string text = platform::os_error_text(queued.error());
  if (memory.dispatch) settle_attempt(state->memory_mutex, state->memory, memory.id, want, text);
  if (visibility.dispatch)
    settle_attempt(state->visibility_mutex, state->visibility, visibility.id, want, text);
}

void on_memory_target_callback(const MemoryTargetJob& job, WebViewController& controller) {
  platform::shell::AppHandle& app = *job.app;
  auto state = app.state<WindowMemoryState>();
  if (!state) return;
  auto presentation = window_presentation_state(app, job.hwnd);
  if (presentation && presentation_shown(*presentation) != job.want) {
    // Stale: the window changed before the UI thread got here.
    if (job.memory_requested) {
      std::lock_guard lock(state->memory_mutex);
      if (current_attempt(state->memory, job.memory_attempt)) state->memory.in_flight = false;
    }
    if (job.visibility_requested) {
      std::lock_guard lock(state->visibility_mutex);
      if (current_attempt(state->visibility, job.visibility_attempt))
        state->visibility.in_flight = false;
    }
    request_webview_memory_target(app);
    return;
  }
  if (job.visibility_requested) {
    Result<bool> before = presentation ? sync_controller_visibility(job.want, controller)
                                       : Result<bool>(fail(presentation.error().message));
    std::lock_guard lock(state->visibility_mutex);
    if (current_attempt(state->visibility, job.visibility_attempt)) {
      state->visible_before = before ? std::optional<bool>(*before) : std::nullopt;
      settle_target_track(
          state->visibility, job.want,
          before ? std::nullopt : std::optional<std::string>(before.error().message));
    }
  }
  if (job.memory_requested) {
    Result<void> applied = presentation ? apply_memory_target(job.want, controller)
                                        : Result<void>(fail(presentation.error().message));
    settle_attempt(state->memory_mutex, state->memory, job.memory_attempt, job.want,
                   failure_of(applied));
  }
  request_webview_memory_target(app);
}

Result<bool> read_controller_visible(WebViewController& controller) {
  auto visible = controller.get_is_visible();
  if (!visible) return fail(platform::com_error_text(visible.error()));
  return *visible;
}

Result<bool> sync_controller_visibility(bool want, WebViewController& controller) {
  auto before = read_controller_visible(controller);
  if (!before) return before;
  if (*before != want) {
    if (auto put = controller.put_is_visible(want); !put)
      return fail(platform::com_error_text(put.error()));
  }
  auto after = read_controller_visible(controller);
  if (!after) return after;
  if (*after != want)
    return fail(std::string("IsVisible 回读不一致：期望 ") + bool_text(want) + "，实际 " +
                bool_text(*after));
  return *before;
}

Result<void> apply_memory_target(bool want, WebViewController& controller) {
  auto core = controller.get_core_web_view();
  if (!core) return fail("接口不可用：" + platform::com_error_text(core.error()));
  if (!*core)
    return fail("接口不可用：" +
                platform::com_error_text(ComError{platform::hresult::kPointer, {}}));
  auto target = (*core)->query_memory_target();
  if (!target) return fail("接口不可用：" + platform::com_error_text(target.error()));
  if (!*target)
    return fail("接口不可用：" +
                platform::com_error_text(ComError{platform::hresult::kPointer, {}}));
  const auto level = want ? MemoryUsageTargetLevel::Normal : MemoryUsageTargetLevel::Low;
  if (auto put = (*target)->put_memory_usage_target_level(level); !put)
    return fail(platform::com_error_text(put.error()));
  auto read = (*target)->get_memory_usage_target_level();
  if (!read) return fail(platform::com_error_text(read.error()));
  if (*read != level) return fail("目标回读不一致");
  return {};
}

std::string describe_webview_memory_target(WindowMemoryState& state) {
  std::string memory;
  {
    std::lock_guard lock(state.memory_mutex);
    memory = memory_text(state.memory);
  }
  std::lock_guard visibility_lock(state.visibility_mutex);
  std::string visibility = visibility_text(state.visibility, state.visible_before);
  std::string reclaim;
  {
    std::lock_guard lock(state.reclaim_mutex);
    reclaim = ui_reclaim_interval_text(state.reclaim, state.clock.monotonic_ns());
  }
  return "最近切换回读（缓存，非此刻重新读取）：" + memory + "；" + visibility + "；" + reclaim;
}

}  // namespace kova::app
