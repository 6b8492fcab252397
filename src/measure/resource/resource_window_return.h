#pragma once
// The timed return of the main window from the tray: show, restore and focus it,
// tell the page with a request event carrying an id, and wait until 3 s after the
// start for the page's ready event with that id. The latency is the time from the
// start to the ready event's arrival.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/resource/resource_shell.h"
#include "measure/resource/window_return_state.h"

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

inline constexpr const char* kReturnNotConfirmed = "3 秒内未收到页面绘制确认；不是零延迟";
inline constexpr const char* kReturnStepsFailed = "窗口返回失败，无法计时";
inline constexpr std::uint64_t kReturnWindowNs = 3'000'000'000;

// The listener's side of one wait: armed until the first matching, timely event.
struct ReturnReadyWaiter {
  std::mutex mutex;
  bool armed = true;
  std::optional<std::uint64_t> latency_ms;
  std::uint64_t start_ns = 0;
  std::uint64_t request_id = 0;
};

// One ready event: a JSON non-negative integer equal to the id, arriving no later
// than 3 s after the start, gives the latency once.
void accept_return_ready(ReturnReadyWaiter& waiter, std::string_view payload, std::uint64_t arrival_ns);

struct TimedReturn {
  // "显示窗口失败：...", one per failed window step.
  std::vector<std::string> step_failures;
  ReturnOutcome timing;
};

TimedReturn timed_window_return(platform::Platform& platform, ResourceShell& shell, const std::string& request_event,
                                const std::string& ready_event, std::uint64_t request_id, std::uint64_t start_ns);

// Starts a timed return that reports through `state` and "window-return-complete",
// unless one is pending (then only shows the window).
void begin_window_return(platform::Platform& platform, const std::shared_ptr<ResourceShell>& shell,
                         const std::shared_ptr<WindowReturnState>& state);

std::string join_texts(const std::vector<std::string>& texts, std::string_view separator);

}  // namespace kova::measure
