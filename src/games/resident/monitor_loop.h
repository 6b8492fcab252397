#pragma once
// The resident monitor: every 2 s one governor tick, the new status stored and
// published; and the thread that runs the automatic memory cleanup every 5 s.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "games/resident/resident_state.h"
#include "games/resident/runtime_governor.h"
#include "platform/clock.h"
#include "platform/threads.h"

namespace kova::games::resident {

inline constexpr std::chrono::seconds kMonitorInterval{2};
inline constexpr std::chrono::seconds kMemoryAutoDelay{5};
inline constexpr std::chrono::seconds kMemoryAutoInterval{5};

// A loop's pause between passes: waits `duration`, or less once the loop is asked to
// end, so an exit does not wait out an interval. Empty: the loop's clock sleeps.
using LoopPause = std::function<void(std::chrono::nanoseconds duration)>;

// Starts a long-lived named thread; empty on success, the system's error otherwise.
using NamedThreadStarter = std::function<platform::SysResult<void>(const std::string& name, std::function<void()> body)>;

// A detached thread of the default stack size.
NamedThreadStarter detached_thread_starter(platform::Threads& threads);

// What a tick's status goes to, in this order: the tray text, the automatic audio
// binding, the "resident-status" event.
struct ResidentPublication {
  std::function<void(const std::vector<std::string>& running_game_names)> update_tray_status;
  // Empty while the audio engine is not there; answers why no preset applied.
  std::function<Result<void>(const std::vector<RuntimeSessionStatus>& running_games)> auto_apply_game_binding;
  std::function<void(bool changed)> emit_resident_status;
  std::function<void(std::string_view)> error_line;
};

void publish_resident_tick(const ResidentPublication& publication, const ResidentStatus& status, bool changed);

struct MonitorLoopState {
  std::shared_ptr<ResidentState> resident;
  std::shared_ptr<SharedGovernor> governor;
  platform::Clock* clock = nullptr;
  std::function<void(const ResidentStatus&, bool changed)> on_tick;
};

// One pass without the sleep: while the application exits only the policy-thread
// keeper runs and the stored status stays.
void runtime_monitor_pass(MonitorLoopState& state);

// The body of "brumel-governor": passes `interval` apart (plus the pass's own time,
// no catching up) for as long as `keep_running` says.
void runtime_monitor_loop(std::chrono::nanoseconds initial_delay, std::chrono::nanoseconds interval,
                          MonitorLoopState state, std::function<bool()> keep_running, LoopPause pause = {});

// Stores the governor in the resident state and starts "brumel-governor".
Result<void> start_runtime_monitor(MonitorLoopState state, const NamedThreadStarter& start,
                                   std::function<bool()> keep_running, LoopPause pause = {});

// The body of "brumel-memory-auto": after `initial_delay`, `tick` and then `interval`.
void memory_auto_thread_body(std::chrono::nanoseconds initial_delay, std::chrono::nanoseconds interval,
                             platform::Clock& clock, const std::function<void()>& tick,
                             const std::function<bool()>& keep_running, const LoopPause& pause = {});

// Starts "brumel-memory-auto" around the automatic memory cleanup check.
Result<void> start_memory_auto_thread(platform::Clock& clock, std::function<void()> tick,
                                      const NamedThreadStarter& start, std::function<bool()> keep_running,
                                      LoopPause pause = {});

}  // namespace kova::games::resident
