#pragma once
// What the desktop process's hooks, tray and exit work reach besides the shell: the
// platform, the recovery and exit steps of the subsystems, and where blocking work
// and start-up error lines go.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/exit_steps.h"
#include "app/resident_services.h"
#include "app/serial_work.h"
#include "app/startup_recovery.h"
#include "app/stderr_line.h"
#include "platform/platform.h"

namespace kova::app {

// The desktop process's own threads (the tray start, the hidden start, the telemetry
// loop). They have no stop request: they end with the process. Inside one process
// that is when the desktop start returns, which raises `ending` and joins them, so
// none outlives the platform it works on. A loop among them pauses through `pause`,
// which the end cuts short: the exit does not wait out the loop's interval.
class ShellThreads {
 public:
  platform::SysResult<void> start(platform::Threads& threads, const std::string& name,
                                  std::function<void()> body) {
    auto thread = threads.spawn(name, 0, std::move(body));
    if (!thread) return std::unexpected(thread.error());
    std::lock_guard lock(mutex_);
    started_.push_back(std::move(*thread));
    return {};
  }
  bool ending() const { return ending_.load(); }
  // Waits `duration` on `clock`, or until the threads end.
  void pause(platform::Clock& clock, std::chrono::nanoseconds duration) {
    std::unique_lock lock(pause_mutex_);
    const std::uint64_t deadline_ns = clock.monotonic_ns() + static_cast<std::uint64_t>(duration.count());
    (void)clock.wait_until(lock, ended_, deadline_ns, [this] { return ending_.load(); });
  }
  void end_all() {
    {
      std::lock_guard lock(pause_mutex_);
      ending_ = true;
    }
    ended_.notify_all();
    std::vector<std::unique_ptr<platform::Thread>> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(started_);
    }
    for (auto& t : all)
      if (t->joinable()) t->join();
  }

 private:
  std::atomic<bool> ending_{false};
  std::mutex pause_mutex_;
  std::condition_variable ended_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<platform::Thread>> started_;
};

struct DesktopServices {
  platform::Platform& platform;
  // The journal replays of the start-up recovery, in their fixed order.
  std::function<std::vector<RecoveryStep>()> recovery_steps;
  std::function<void(std::string_view)> error_line = write_stderr_line;
  // What the safe exit restores and releases, in its fixed order.
  ExitSteps exit_steps;
  // The resident services' owners.
  ResidentHooks resident;
  // The one resident state, the same object as the managed state.
  std::shared_ptr<games::resident::ResidentState> resident_state =
      std::make_shared<games::resident::ResidentState>();
  std::shared_ptr<ShellThreads> threads = std::make_shared<ShellThreads>();
  // Runs blocking work (schtasks.exe calls) off the main thread; empty uses the
  // platform's blocking pool.
  std::function<void(std::function<void()>)> run_blocking;

  // The tray's autostart toggles: each reads the task's state the one before left,
  // so two quick clicks end as two toggles run in turn would.
  std::shared_ptr<SerialWork> autostart_toggles = std::make_shared<SerialWork>();
  // The process's end: the autostart's schtasks runs stop waiting there.
  std::stop_token ending;

  void blocking(std::function<void()> work) {
    if (run_blocking)
      run_blocking(std::move(work));
    else
      platform.pool.submit(std::move(work));
  }
};

}  // namespace kova::app
