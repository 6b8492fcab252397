/*
 * Keeps the stored route status in step with the route thread and carries out the user's stop,
 * preview change and recovery acknowledgement. Status, preview and acknowledgement begin with a
 * snapshot, which reads the thread's report, writes it into the status and lets go of a thread
 * that has ended. The stop skips the snapshot and takes the handle out of its slot directly. The
 * handle, the status, the context and the recovery marker sit in separate locked slots, so a
 * routine copies what it needs and releases one before it goes on, except where the stop resets
 * the context inside its hold of the status.
 */
#include "ipc/audio_route_runtime.h"

#include <variant>

#include "route/route_controller.h"
#include "route/route_recovery.h"

namespace kova::ipc {
namespace {

using audio::AudioRouteStatus;
using audio::RouteState;

constexpr const char* kPendingRecoveryNotice =
    "检测到上次实时路由的恢复记录。工具无法验证游戏当前输出位置；请先检查并按需改回物理耳机，确认后再重新启动。";
constexpr const char* kUserStoppedNote = "用户已停止实时增强；原系统声音路径未被修改";
constexpr const char* kThreadStoppedNote = "实时音频线程已停止";

// What the route thread's last report says of its end.
struct RouteEnd {
  bool ended = false;
  bool unexpected = false;
};

// A finished thread that last said "running" gives ended and unexpected, since it left without a
// closing report. "running" on a live thread gives neither, and "stopped" or "failed" gives ended
// alone, whether or not the thread has finished yet.
RouteEnd classify_route_end(const audio::RouteRuntimeState& runtime, bool thread_finished) {
  const bool live = runtime.state == "running" || runtime.state == "starting";
  const bool unexpected = thread_finished && live;
  return {unexpected || runtime.state == "failed" || runtime.state == "stopped", unexpected};
}

// Either half of the report may be missing: the code then falls back to a general one and the
// message to the caller's text.
void mark_runtime_failed(AudioRouteStatus& status, const audio::RouteRuntimeState& runtime, const char* fallback_message) {
  audio::route_mark_failed(status, runtime.error_code.value_or("route_runtime_failed"),
                           runtime.error_message.value_or(fallback_message));
}

// The thread's report written into the status, in the one hold of `route`.
void apply_runtime_report(AudioRouteStatus& status, const audio::RouteRuntimeState& runtime, const RouteEnd& end) {
  audio::copy_route_counters(status, runtime);
  // "active" needs both conditions, so a running route whose playback clock is not trusted is
  // still shown as "bypass".
  status.processing_state =
      status.playback_clock.trusted && status.state == RouteState::running ? "active" : "bypass";
  // Must come first: in this case the report still says "running" or "starting", and the next
  // branch would present a dead thread as a running route. A live thread in "starting" matches no
  // branch and gets just its counters and processing state.
  if (end.unexpected) {
    audio::route_mark_failed(status, "route_thread_unexpected_exit",
                             "实时音频线程已退出，但没有上报正常停止或失败原因；已停止继续转发以避免静音/错位");
  } else if (runtime.state == "running") {
    audio::route_refresh_running(status);
  } else if (runtime.state == "stopped") {
    audio::route_mark_stopped(status, kThreadStoppedNote);
  } else if (runtime.state == "failed") {
    mark_runtime_failed(status, runtime, "实时音频线程失败");
  }
}

// Takes `route_context` itself, so the caller must not be holding that slot. The stop calls this
// while it holds `route`; the snapshot calls it with no slot held.
Result<void> reset_route_context(AudioState& state) {
  auto context = lock_audio_slot(state.route_context);
  if (!context) return std::unexpected(context.error());
  **context = RouteContext{};
  return {};
}

// Takes the handle out of `route_runtime` (none when it is empty).
Result<std::optional<audio::RouteHandle>> take_route_handle(AudioState& state) {
  auto runtime = lock_audio_slot(state.route_runtime);
  if (!runtime) return std::unexpected(runtime.error());
  // Moving out of an optional leaves it engaged with a moved-from handle. The reset that follows
  // is what makes the slot read as empty to the next caller.
  std::optional<audio::RouteHandle> taken = std::move(**runtime);
  (*runtime)->reset();
  return taken;
}

}  // namespace

Result<void> route_status_snapshot(AudioState& state) {
  audio::RouteRuntimeState runtime;
  bool finished = false;
  {
    auto slot = lock_audio_slot(state.route_runtime);
    if (!slot) return std::unexpected(slot.error());
    std::optional<audio::RouteHandle>& handle = **slot;
    // Without a handle there is nothing to read, and the stored status and context keep whatever
    // the last stop or failure left in them.
    if (!handle) return {};
    auto read = audio::route_runtime_status(*handle);
    if (!read) return fail(format_prefixed_error(read.error()));
    runtime = std::move(*read);
    finished = audio::route_thread_finished(*handle);
  }
  // Worked out from copies, with `route_runtime` already released, so that slot and `route` are
  // not held together here.
  const RouteEnd end = classify_route_end(runtime, finished);
  {
    auto route = lock_audio_slot(state.route);
    if (!route) return std::unexpected(route.error());
    apply_runtime_report(**route, runtime, end);
  }
  if (!end.ended) return {};
  auto handle = take_route_handle(state);
  if (!handle) return std::unexpected(handle.error());
  // The slot was free between the reading and the taking, so a stop arriving in that gap may have
  // emptied it already; the join is then skipped.
  if (*handle) {
    // A thread that left without a report also fails its join; the status already
    // says so in its own words, which the join's error would only blur.
    if (auto stopped = audio::stop_route(std::move(**handle)); !stopped && !end.unexpected) {
      // The thread had reported a normal end or a failure, but its join failed: the join's error
      // replaces the note written above.
      auto route = lock_audio_slot(state.route);
      if (!route) return std::unexpected(route.error());
      audio::route_mark_failed(**route, stopped.error().code, stopped.error().message);
    }
  }
  return reset_route_context(state);
}

// The notice is laid over a copy, so the stored status never carries it and it disappears as soon
// as the marker does.
Result<AudioRouteStatus> route_recovery_status(AudioState& state) {
  AudioRouteStatus copy;
  {
    auto route = lock_audio_slot(state.route);
    if (!route) return std::unexpected(route.error());
    copy = **route;
  }
  auto recovery = lock_audio_slot(state.route_recovery);
  if (!recovery) return std::unexpected(recovery.error());
  const auto& marker = **recovery;
  if (std::holds_alternative<audio::MarkerPresent>(marker)) {
    // While the route runs, a readable marker raises no notice. An unreadable one, handled below,
    // is reported whatever the route is doing.
    if (copy.state == RouteState::running) {
      copy.recovery_required = false;
      copy.recovery_message.reset();
    } else {
      copy.recovery_required = true;
      copy.route_contract = "recovery_required";
      copy.recovery_message = kPendingRecoveryNotice;
    }
  } else if (const auto* unreadable = std::get_if<audio::MarkerUnreadable>(&marker)) {
    copy.recovery_required = true;
    copy.route_contract = "recovery_record_unreadable";
    copy.recovery_message =
        "恢复记录无法安全读取（" + unreadable->reason + "）。请先检查游戏声音输出路径；确认后才能清除提醒。";
  }
  return copy;
}

Result<AudioRouteStatus> route_stop_body(AudioState& state) {
  // Taken out before `route` is locked. From here on other callers find the slot empty and cannot
  // stop the same handle twice.
  auto handle = take_route_handle(state);
  if (!handle) return std::unexpected(handle.error());
  std::optional<audio::EngineError> stop_error;
  {
    auto route = lock_audio_slot(state.route);
    if (!route) return std::unexpected(route.error());
    AudioRouteStatus& status = **route;
    // The stop runs inside the hold of `route`, so a reader of the status waits and then sees the
    // outcome. With no handle the status is simply marked as stopped by the user, which makes a
    // repeated stop harmless to call.
    if (*handle) {
      auto stopped = audio::stop_route(std::move(**handle));
      if (!stopped) {
        // Kept for later instead of returned at once, so that the context is still reset when the
        // stop fails.
        stop_error = stopped.error();
        audio::route_mark_failed(status, stop_error->code, stop_error->message);
      } else if (stopped->state == "failed") {
        mark_runtime_failed(status, *stopped, "实时音频线程已失败");
      } else {
        audio::route_mark_stopped(status, kUserStoppedNote);
      }
    } else {
      audio::route_mark_stopped(status, kUserStoppedNote);
    }
    // `route_context` inside `route`: the audio state's lock order.
    if (auto reset = reset_route_context(state); !reset) return std::unexpected(reset.error());
  }
  if (stop_error) return fail(format_prefixed_error(*stop_error));
  // A thread that stopped but reported "failed" also arrives here: the command succeeds and the
  // returned status carries the failure.
  return route_recovery_status(state);
}

Result<AudioRouteStatus> route_status_body(AudioState& state) {
  if (auto fresh = route_status_snapshot(state); !fresh) return std::unexpected(fresh.error());
  return route_recovery_status(state);
}

Result<AudioRouteStatus> preview_update_body(AudioState& state, const AudioPreviewUpdateRequest& request) {
  if (auto fresh = route_status_snapshot(state); !fresh) return std::unexpected(fresh.error());
  {
    auto runtime = lock_audio_slot(state.route_runtime);
    if (!runtime) return std::unexpected(runtime.error());
    std::optional<audio::RouteHandle>& handle = **runtime;
    if (!handle) return fail("实时音频链路尚未启动，不能更新试听参数");
    auto read = audio::route_runtime_status(*handle);
    if (!read) return fail(format_prefixed_error(read.error()));
    // "starting" is refused as well; the message names the state that was found.
    if (read->state != "running") return fail("实时音频链路当前为 " + read->state + "，不能更新试听参数");
    // The thread gets the new preset before the context records it. If the update is refused, the
    // context still describes what was set before.
    if (auto sent = audio::update_route_preset(*handle, request.basic_dsp, request.realtime_reference); !sent)
      return fail(format_prefixed_error(sent.error()));
  }
  std::optional<std::string> applied_preset;
  std::optional<std::string> applied_game;
  {
    auto context = lock_audio_slot(state.route_context);
    if (!context) return std::unexpected(context.error());
    RouteContext& c = **context;
    c.basic_dsp = request.basic_dsp;
    c.realtime_reference = request.realtime_reference;
    // The user's own change of a manual route matches no stored preset any more.
    if (!c.applied_game_id) {
      c.preset_id.reset();
      c.applied_preset_id.reset();
    }
    // Copied while the context is held, because the status is written only after this slot has
    // been released.
    applied_preset = c.applied_preset_id;
    applied_game = c.applied_game_id;
  }
  auto route = lock_audio_slot(state.route);
  if (!route) return std::unexpected(route.error());
  // Read before the call below moves `applied_game` away; the order in which arguments are
  // evaluated could not be relied on for this.
  const bool auto_applied = applied_game.has_value();
  audio::route_mark_running(**route, std::move(applied_preset), std::move(applied_game), auto_applied);
  return **route;
}

Result<AudioRouteStatus> acknowledge_route_recovery(bool confirmed, AudioState& state) {
  if (!confirmed) return fail("需要明确确认已检查游戏声音输出路径");
  // A route that has ended but was not yet noticed would otherwise still count as running and
  // block the acknowledgement.
  if (auto fresh = route_status_snapshot(state); !fresh) return std::unexpected(fresh.error());
  {
    auto route = lock_audio_slot(state.route);
    if (!route) return std::unexpected(route.error());
    if ((*route)->state == RouteState::running) return fail("实时音频链路仍在运行，停止后再确认恢复状态");
  }
  auto folder = audio_data_dir_required(state);
  if (!folder) return std::unexpected(folder.error());
  {
    auto recovery = lock_audio_slot(state.route_recovery);
    if (!recovery) return std::unexpected(recovery.error());
    audio::RecoveryMarkerState& marker = **recovery;
    // Confirmation does not help here: the file cannot be verified, so it stays on disk and the
    // notice stays with it.
    if (const auto* unreadable = std::get_if<audio::MarkerUnreadable>(&marker))
      return fail("恢复记录无法验证（" + unreadable->reason + "），为保护未知文件未清理；请先人工检查该记录");
    if (const auto* present = std::get_if<audio::MarkerPresent>(&marker)) {
      // The bytes this process knows are passed along for the comparison. If clearing fails, the
      // marker state is left as it was and the notice remains.
      if (auto cleared = audio::clear_route_recovery_marker(state.platform.files, *folder, present->bytes); !cleared)
        return fail(format_prefixed_error(cleared.error()));
    }
    // Also reached when no marker was present, so acknowledging twice gives the same outcome.
    marker = audio::MarkerAbsent{};
  }
  {
    auto route = lock_audio_slot(state.route);
    if (!route) return std::unexpected(route.error());
    audio::route_manual_recovery_ack(**route);
  }
  return route_recovery_status(state);
}

}  // namespace kova::ipc
