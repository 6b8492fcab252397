/*
 * Queries and sets the Windows timer resolution through ntdll and records the one request this
 * process owns. Two locks divide the work: the operation guard covers a whole operation and is
 * only tried, while the request lock covers the record and is held across the system calls that
 * change it. Callers validate a target first, then pass the resulting 100-ns units to
 * replace_timer_request.
 */
#include "tweaks/measured/timer_resolution.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "core/text.h"
#include "storage/small_helpers.h"

namespace kova::tweaks {
namespace {

constexpr const char* kNtdll = "ntdll.dll";

// On success the caller owns the loaded module and must close it after its call, because the entry
// points are valid only while it is loaded.
std::optional<storage::NtdllEntryPoints> load_timer_entry_points(platform::Libraries& libraries) {
  auto module = libraries.load_library(kNtdll);
  if (!module) return std::nullopt;
  auto query = libraries.get_proc_address(*module, "NtQueryTimerResolution");
  auto set = libraries.get_proc_address(*module, "NtSetTimerResolution");
  // Built even when a lookup failed, so that the module can be closed through the same helper.
  storage::NtdllEntryPoints points{query.value_or(platform::EntryPoint{}), set.value_or(platform::EntryPoint{}), *module};
  if (!query || !set) {
    storage::close_library_handle(libraries, points);
    return std::nullopt;
  }
  return points;
}

std::string four_decimals(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", v);
  return buffer;
}

}  // namespace

Result<TimerResolutionValues> query_timer_resolution(platform::Platform& platform) {
  auto points = load_timer_entry_points(platform.libraries);
  if (!points) return fail("无法加载 ntdll 计时器接口");
  const auto answer = platform.ntdll_timer.query_timer_resolution(points->query);
  storage::close_library_handle(platform.libraries, *points);
  if (!platform::ntstatus::succeeded(answer.status))
    return fail("NtQueryTimerResolution 失败: " + text::hex32(answer.status));
  return TimerResolutionValues{answer.maximum, answer.minimum, answer.current};
}

std::expected<std::uint32_t, std::uint32_t> set_timer_resolution(platform::Platform& platform, std::uint32_t value,
                                                                 bool set) {
  auto points = load_timer_entry_points(platform.libraries);
  if (!points) return std::unexpected(platform::ntstatus::kDllNotFound);
  const auto answer = platform.ntdll_timer.set_timer_resolution(points->set, value, set);
  storage::close_library_handle(platform.libraries, *points);
  if (!platform::ntstatus::succeeded(answer.status)) return std::unexpected(answer.status);
  return answer.actual;
}

OwnedTimerSnapshot read_owned_timer_request(TimerProcessState& state) {
  std::lock_guard lock(state.request_lock);
  return state.request;
}

Result<void> replace_timer_request(platform::Platform& platform, TimerProcessState& state, bool want,
                                   std::uint32_t value) {
  std::lock_guard lock(state.request_lock);
  const OwnedTimerSnapshot before = state.request;
  if (before.owned) {
    // Asking again for the value already held makes no system call.
    if (want && value == before.value) return {};
    auto released = set_timer_resolution(platform, before.value, false);
    // A status saying that no request is set counts as released, since the goal is already
    // reached.
    if (!released && released.error() != platform::ntstatus::kTimerResolutionNotSet)
      return fail("释放旧计时器请求失败: " + text::hex32(released.error()));
    // Cleared before the new request is tried, so if that fails the record does not claim a
    // request that is gone.
    state.request = {};
    if (!want) return {};
  } else if (!want) {
    return {};
  }
  // Windows may ignore the timer request of a process in the background unless the
  // process opts out; a refusal still leaves the request worth making.
  (void)platform.priorities.set_current_power_throttling(
      {platform::kPowerThrottlingCurrentVersion, platform::kPowerThrottlingIgnoreTimerResolution, 0});
  auto set = set_timer_resolution(platform, value, true);
  if (set) {
    state.request = {true, value};
    return {};
  }
  // Tries to regain the old request. The record names it again only if that works, and the caller
  // gets the first error either way.
  if (before.owned && set_timer_resolution(platform, before.value, true)) state.request = before;
  return fail("NtSetTimerResolution 失败: " + text::hex32(set.error()));
}

Result<TimerOperationGuard> begin_timer_operation(TimerProcessState& state, const std::string& operation) {
  // Trying instead of waiting gives the caller an immediate message. Returning the guard moves the
  // lock to the caller.
  TimerOperationGuard guard(state.operation_guard, std::try_to_lock);
  if (!guard.owns_lock()) return fail("已有计时器操作正在运行，暂时不能" + operation);
  return guard;
}

Result<std::uint32_t> validate_timer_target(double target_ms, double min_ms, double max_ms) {
  if (!std::isfinite(target_ms)) return fail("计时器参数必须是有限数值");
  // Also rejects a minimum of 0, as an unfilled range would have.
  if (!std::isfinite(min_ms) || !std::isfinite(max_ms) || min_ms > max_ms || min_ms <= 0)
    return fail("计时器合法范围未确认");
  if (target_ms < min_ms || target_ms > max_ms)
    return fail("计时器参数必须在 " + four_decimals(min_ms) + "–" + four_decimals(max_ms) + " ms 范围内");
  const double scaled = target_ms * 10000.0;
  const double rounded = std::clamp(std::round(scaled), 0.0, 4294967295.0);
  // A tiny target can pass the range check and still round to 0 units: 0.00004 ms scales to 0.4.
  // The clamp above keeps the cast within 32 bits.
  if (rounded == 0 || scaled > 4294967295.0) return fail("计时器参数换算后无效");
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace kova::tweaks
