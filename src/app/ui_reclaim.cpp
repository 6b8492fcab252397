// The UI object reclaim: once per hidden period, after the Low target and the hidden
// controller are confirmed, the script engine is asked to collect what nothing
// references. Any failure or late answer switches it off for the run; Low stays.
#include "app/main_window.h"
#include "app/window_memory.h"
#include "app/window_presentation.h"

namespace kova::app {
namespace {

constexpr const char* kQueued = "界面对象清理已排队；只回收无引用 JS 对象，不强制缩减工作集";
constexpr const char* kSkipped = "界面对象清理派发前窗口状态已变化或不可读，跳过本次";
constexpr const char* kFailedPrefix = "界面对象清理失败，本次运行停用主动清理；保留 Low：";
constexpr const char* kTimedOut = "界面对象清理回调超时，本次运行停用主动清理；保留 Low";
constexpr std::uint64_t kAnswerLimitSeconds = 2;
constexpr std::uint64_t kHiddenBeforeSeconds = 1;
constexpr std::uint64_t kSpacingSeconds = 60;

std::uint64_t whole_seconds(std::uint64_t now, std::uint64_t then) {
  return now > then ? (now - then) / 1'000'000'000ULL : 0;
}

bool in_flight_with(const ReclaimRecord& r, std::uint64_t id) {
  return r.in_flight_since_ns && r.in_flight_id == id;
}

}  // namespace

void mark_ui_reclaim_skipped(ReclaimRecord& record, std::uint64_t id) {
  if (!in_flight_with(record, id)) return;
  record.in_flight_since_ns.reset();
  record.status = kSkipped;
}

std::string ui_reclaim_interval_text(const ReclaimRecord& record, std::uint64_t now_ns) {
  if (record.status.empty()) return "界面对象主动清理尚未执行";
  const std::uint64_t seconds =
      record.last_request_ns ? whole_seconds(now_ns, *record.last_request_ns) : 0;
  return record.status + "；上次请求距今 " + std::to_string(seconds) + " 秒（至少间隔 60 秒）";
}

void request_ui_reclaim(platform::shell::AppHandle& app, bool hidden, bool low_confirmed) {
  auto state = app.state<WindowMemoryState>();
  if (!state) return;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state->reclaim_mutex);
    ReclaimRecord& r = state->reclaim;
    const std::uint64_t now = state->clock.monotonic_ns();
    if (r.in_flight_since_ns && whole_seconds(now, *r.in_flight_since_ns) >= kAnswerLimitSeconds) {
      r.in_flight_since_ns.reset();
      r.disabled = true;
      r.status = kTimedOut;
    }
    if (hidden) {
      if (!r.hidden_since_ns) r.hidden_since_ns = now;
      const bool spaced =
          !r.last_request_ns || whole_seconds(now, *r.last_request_ns) >= kSpacingSeconds;
      if (low_confirmed && !r.disabled && !r.in_flight_since_ns && !r.requested_this_hide &&
          whole_seconds(now, *r.hidden_since_ns) >= kHiddenBeforeSeconds && spaced) {
        id = ++r.request_counter;
        r.in_flight_id = id;
        r.in_flight_since_ns = now;
        r.last_request_ns = now;
        r.requested_this_hide = true;
        r.status = kQueued;
      }
    } else {
      r.hidden_since_ns.reset();
      r.requested_this_hide = false;
    }
  }
  if (id == 0) return;
  if (!app.get_window(kMainWindow)) {
    finish_ui_reclaim(app, id, std::string("窗口已不存在"));
    return;
  }
  ReclaimJob job{app.share(), main_window_hwnd(app), id};
  auto queued = with_main_web_view(app, state->web_views, [job](platform::WebViewController& c) {
    dispatch_ui_reclaim(job, c);
  });
  if (!queued) finish_ui_reclaim(app, id, platform::os_error_text(queued.error()));
}

void dispatch_ui_reclaim(const ReclaimJob& job, platform::WebViewController& controller) {
  platform::shell::AppHandle& app = *job.app;
  auto state = app.state<WindowMemoryState>();
  if (!state) return;
  bool still_hidden = false;
  if (job.hwnd) {
    auto presentation = window_presentation_state(app, *job.hwnd);
    still_hidden =
        presentation && !presentation_shown(*presentation) && low_target_confirmed_hidden(*state);
  }
  if (!still_hidden) {
    std::lock_guard lock(state->reclaim_mutex);
    mark_ui_reclaim_skipped(state->reclaim, job.id);
    return;
  }
  {
    std::lock_guard lock(state->reclaim_mutex);
    const ReclaimRecord& r = state->reclaim;
    // A request left in flight past its limit is timed out by the next request.
    if (!in_flight_with(r, job.id) ||
        whole_seconds(state->clock.monotonic_ns(), *r.in_flight_since_ns) >= kAnswerLimitSeconds)
      return;
  }
  auto visible = controller.get_is_visible();
  if (!visible) return finish_ui_reclaim(app, job.id, platform::com_error_text(visible.error()));
  if (*visible) {
    std::lock_guard lock(state->reclaim_mutex);
    mark_ui_reclaim_skipped(state->reclaim, job.id);
    return;
  }
  auto core = controller.get_core_web_view();
  if (!core) return finish_ui_reclaim(app, job.id, platform::com_error_text(core.error()));
  if (!*core)
    return finish_ui_reclaim(app, job.id,
                             platform::com_error_text({platform::hresult::kPointer, {}}));
  auto called = (*core)->call_devtools_protocol_method(
      kReclaimMethod, "{}",
      [app = job.app, id = job.id](std::uint32_t hresult, const std::string&) {
        on_ui_reclaim_completed(*app, id, hresult);
      });
  if (!called) finish_ui_reclaim(app, job.id, platform::com_error_text(called.error()));
}

void on_ui_reclaim_completed(platform::shell::AppHandle& app, std::uint64_t id,
                             std::uint32_t hresult) {
  const bool failed = (hresult & 0x80000000u) != 0;
  finish_ui_reclaim(
      app, id,
      failed ? std::optional<std::string>(platform::com_error_text({hresult, {}})) : std::nullopt);
}

void finish_ui_reclaim(platform::shell::AppHandle& app, std::uint64_t id,
                       const std::optional<std::string>& failure) {
  auto state = app.state<WindowMemoryState>();
  if (!state) return;
  std::lock_guard lock(state->reclaim_mutex);
  ReclaimRecord& r = state->reclaim;
  const std::uint64_t now = state->clock.monotonic_ns();
  // An answer for a request that was skipped or timed out belongs to nobody.
  if (!in_flight_with(r, id)) return;
  const std::uint64_t since = *r.in_flight_since_ns;
  r.in_flight_since_ns.reset();
  if (whole_seconds(now, since) >= kAnswerLimitSeconds) {
    r.disabled = true;
    r.status = kTimedOut;
  } else if (!failure) {
    r.status = "界面无引用对象清理完成（" + std::to_string((now - since) / 1'000'000ULL) +
               " ms）；不代表浏览器/GPU 驻留页已回收";
  } else {
    r.disabled = true;
    r.status = std::string(kFailedPrefix) + *failure;
  }
}

}  // namespace kova::app
