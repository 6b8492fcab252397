#pragma once
// The web view's memory target follows the main window: Low and a hidden controller
// while the window is hidden or minimised, Normal and a visible controller while it
// is shown. Each setting is written and read back on the UI thread; the outcome of
// every attempt is kept in two tracks, and a Low target confirmed while hidden lets
// the UI object reclaim ask the script engine once to collect garbage.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/shell.h"
#include "platform/web_view.h"

namespace kova::app {

// One setting's progress towards the window's visibility (true: shown).
struct TargetTrack {
  std::optional<std::string> message;
  std::optional<std::uint64_t> last_attempt_ns;
  bool in_flight = false;
  std::optional<bool> requested;
  std::optional<bool> confirmed;
  std::uint8_t attempts = 0;
  // Names the attempt in flight, so a job that runs after it was given up on
  // settles nothing.
  std::uint64_t attempt_id = 0;
  // When the attempt in flight was dispatched (kept across a change of `requested`).
  std::uint64_t attempt_id_since = 0;
};

struct ReclaimRecord {
  std::string status;
  std::optional<std::uint64_t> hidden_since_ns;
  std::optional<std::uint64_t> last_request_ns;
  std::uint64_t in_flight_id = 0;
  std::optional<std::uint64_t> in_flight_since_ns;
  std::uint64_t request_counter = 0;
  bool requested_this_hide = false;
  bool disabled = false;
};

// Lock order where two are held: memory before visibility, visibility before reclaim.
struct WindowMemoryState {
  WindowMemoryState(platform::Clock& clock, platform::WebViews& web_views)
      : clock(clock), web_views(web_views) {}

  platform::Clock& clock;
  platform::WebViews& web_views;

  std::mutex memory_mutex;
  TargetTrack memory;

  std::mutex visibility_mutex;
  TargetTrack visibility;
  std::optional<bool> visible_before;

  std::mutex reclaim_mutex;
  ReclaimRecord reclaim;
};

// A UI-thread job the shell accepted but never ran is given up after this long and
// counts as a failed attempt; otherwise the track would stay in flight for the run.
inline constexpr std::uint64_t kWebViewJobTimeoutSeconds = 5;
inline constexpr const char* kWebViewJobTimedOut = "界面线程未在时限内执行切换";

struct MemoryTargetJob {
  std::shared_ptr<platform::shell::AppHandle> app;
  platform::WindowHandle hwnd;
  bool want = true;
  bool memory_requested = false;
  std::uint64_t memory_attempt = 0;
  bool visibility_requested = false;
  std::uint64_t visibility_attempt = 0;
};

// Any thread, any frequency: compares the window with what was applied and hands
// the UI thread only what is missing.
void request_webview_memory_target(platform::shell::AppHandle& app);

// The UI-thread step of one job.
void on_memory_target_callback(const MemoryTargetJob& job, platform::WebViewController& controller);

Result<bool> read_controller_visible(platform::WebViewController& controller);
// The controller's IsVisible before the call.
Result<bool> sync_controller_visibility(bool want, platform::WebViewController& controller);
// Writes and reads back the memory usage target for `want`.
Result<void> apply_memory_target(bool want, platform::WebViewController& controller);

void settle_target_track(TargetTrack& track, bool want, const std::optional<std::string>& failure);
bool low_target_confirmed_hidden(WindowMemoryState& state);
std::string describe_webview_memory_target(WindowMemoryState& state);

// Queues `job` to the UI thread with the main window's web-view controller.
platform::SysResult<void> with_main_web_view(platform::shell::AppHandle& app,
                                             platform::WebViews& web_views,
                                             std::function<void(platform::WebViewController&)> job);

// --- UI object reclaim ---------------------------------------------------------------

inline constexpr const char* kReclaimMethod = "HeapProfiler.collectGarbage";

void request_ui_reclaim(platform::shell::AppHandle& app, bool hidden, bool low_confirmed);
struct ReclaimJob {
  std::shared_ptr<platform::shell::AppHandle> app;
  Result<platform::WindowHandle> hwnd;
  std::uint64_t id = 0;
};
void dispatch_ui_reclaim(const ReclaimJob& job, platform::WebViewController& controller);
void on_ui_reclaim_completed(platform::shell::AppHandle& app, std::uint64_t id,
                             std::uint32_t hresult);
void finish_ui_reclaim(platform::shell::AppHandle& app, std::uint64_t id,
                       const std::optional<std::string>& failure);
void mark_ui_reclaim_skipped(ReclaimRecord& record, std::uint64_t id);
std::string ui_reclaim_interval_text(const ReclaimRecord& record, std::uint64_t now_ns);

}  // namespace kova::app
