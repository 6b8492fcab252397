/*
 * Stops the host by taking it out of the shared slot, closing its input and polling for its exit
 * code. `stopping` is the gate: whoever raises it first runs the stop, and others are turned away.
 * The slot's lock is held just to take the host out or put it back, not during the wait.
 */
#include "update/live_player_stop.h"

#include "platform/sys_error.h"

namespace kova::update {
namespace {

enum class StopKind { request, exit };

Result<void> stop_host(platform::Clock& clock, LivePlayerState& state, StopKind kind) {
  if (state.stopping.exchange(true)) return fail("正在等待组件退出");
  std::optional<LivePlayerHost> host;
  {
    LockedHost locked(state);
    host = std::move(locked.slot());
    // Moving from an optional leaves it engaged, so the slot has to be emptied explicitly.
    locked.slot().reset();
  }
  Result<void> waited;
  if (host) waited = wait_live_player_exit(clock, state.limits, *host);
  if (!waited) {
    // The host stays ours to watch: back into the slot, in place of whatever a start
    // registered meanwhile.
    LockedHost locked(state);
    locked.slot() = std::move(host);
    state.stopping.exchange(false);
    return waited;
  }
  state.closing.exchange(false);
  // An exit's stop leaves the flag raised here; a failed stop of either kind has lowered it above.
  if (kind == StopKind::request) state.stopping.exchange(false);
  return {};
}

}  // namespace

Result<void> stop_live_player_host(platform::Clock& clock, LivePlayerState& state) {
  return stop_host(clock, state, StopKind::request);
}

Result<void> stop_live_player_host_on_exit(platform::Clock& clock, LivePlayerState& state) {
  return stop_host(clock, state, StopKind::exit);
}

void lower_host_stopping(LivePlayerState& state) { state.stopping.exchange(false); }

bool live_player_host_running(LivePlayerState& state) {
  // Checked first, because a stop in progress has already emptied the slot.
  if (state.stopping.load()) return true;
  std::unique_lock lock(state.host_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return true;
  if (!state.host) return false;
  auto code = state.host->process->exit_code();
  // A failed poll counts as running, since it does not prove the host has gone.
  return !code || !*code;
}

Result<void> wait_live_player_exit(platform::Clock& clock, const LivePlayerLimits& limits, LivePlayerHost& host) {
  // The host reads the end of its input as the request to quit.
  host.input.reset();
  const std::uint64_t first_poll_ns = clock.monotonic_ns();
  const auto limit_ns = static_cast<std::uint64_t>(std::chrono::nanoseconds(limits.stop).count());
  // The exit code is read before the time is checked, so even a limit of zero gets one poll. With
  // the defaults, 15000 ms at 25 ms a pause, that is about 600 polls at most.
  for (;;) {
    auto code = host.process->exit_code();
    if (!code) return fail(platform::os_error_text(code.error()));
    if (*code) {
      if (**code == 0) return {};
      return fail("组件清理退出失败（" + exit_status_text(**code) + "），请检查组件诊断");
    }
    if (clock.monotonic_ns() - first_poll_ns >= limit_ns)
      return fail("组件未在 15 秒内完成退出，主程序暂未退出；未强杀组件");
    clock.sleep_for(limits.stop_poll);
  }
}

}  // namespace kova::update
