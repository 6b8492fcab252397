// The console's stop requests on Windows (Ctrl+C, Ctrl+Break, the console closing,
// log-off, shut-down), taken by the desktop instead of ending it on the spot: each
// reaches the subscribers on the system's handler thread, so the application ends
// the way a user's quit does. Without a subscription they end the process again.
#include <windows.h>

#include <map>
#include <mutex>

#include "platform/shell/stop_signals.h"

namespace kova::platform::shell {
namespace {

struct Subscribers {
  std::mutex mutex;
  std::map<unsigned long, std::function<void()>> callbacks;
  unsigned long next_id = 1;
};

Subscribers& subscribers() {
  static Subscribers* const all = new Subscribers();
  return *all;
}

BOOL WINAPI on_console_control(DWORD) {
  Subscribers& all = subscribers();
  std::lock_guard lock(all.mutex);
  if (all.callbacks.empty()) return FALSE;
  for (auto& [id, callback] : all.callbacks) callback();
  return TRUE;
}

}  // namespace

Result<std::unique_ptr<StopSignalSubscription>> StopSignalSubscription::subscribe(
    std::function<void()> on_signal) {
  Subscribers& all = subscribers();
  std::lock_guard lock(all.mutex);
  if (all.callbacks.empty() && !SetConsoleCtrlHandler(on_console_control, TRUE))
    return fail("stop signals: SetConsoleCtrlHandler (os error " + std::to_string(GetLastError()) +
                ")");
  const unsigned long id = all.next_id++;
  all.callbacks.emplace(id, std::move(on_signal));
  return std::unique_ptr<StopSignalSubscription>(new StopSignalSubscription(id));
}

StopSignalSubscription::~StopSignalSubscription() {
  Subscribers& all = subscribers();
  std::lock_guard lock(all.mutex);
  all.callbacks.erase(id_);
  if (all.callbacks.empty()) SetConsoleCtrlHandler(on_console_control, FALSE);
}

}  // namespace kova::platform::shell
