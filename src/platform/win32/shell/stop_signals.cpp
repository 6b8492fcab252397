// The desktop's stop requests on Windows, taken instead of ending the process on the
// spot, so that the application ends the way a user's quit does:
// - the console's Ctrl+C, Ctrl+Break and closing, on the system's handler thread. A
//   process that loads user32 (every desktop does) gets no log-off or shut-down event
//   there: Windows tells those to the process's top-level windows instead. A close
//   ends the process once the handler returns, so the handler holds it until the
//   desktop has wound down, within the few seconds Windows gives;
// - the end of the session (sign-out, shut-down, restart), told to a hidden top-level
//   window of its own on a thread of its own. WM_QUERYENDSESSION lets the session
//   end at once; only while a subscription has work that must finish does it also
//   name what holds the end up (Windows then lists the program among those
//   preventing it). WM_ENDSESSION hands the request on and keeps Windows waiting
//   until the last subscription has ended (the desktop has wound down), for at most
//   kSessionEndWait. Windows may end the process as soon as the
//   message is answered: what the safe exit has not finished by then is left to the
//   next start's recovery, as after a crash.
// Without a subscription the console's requests end the process again.
#include <windows.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/shell/stop_signals.h"

namespace kova::platform::shell {
namespace {

// The safe exit waits up to 15 s for the component host; the session's end waits a
// little longer, while Windows shows the user what it is waiting for.
constexpr DWORD kSessionEndWaitMs = 20'000;
// Windows ends a process about 5 s after its console's close event, whatever its
// handler still does.
constexpr DWORD kConsoleCloseWaitMs = 4'500;
constexpr const wchar_t* kSessionWindowClass = L"KovaSessionEnd";
constexpr const wchar_t* kSessionEndReason = L"Kova 正在恢复系统设置并安全退出";

struct Subscriber {
  std::function<void(QuitCause)> on_signal;
  std::function<bool()> unfinished_work;
};

struct Subscribers {
  std::mutex mutex;  // the callbacks
  std::map<unsigned long, Subscriber> callbacks;
  unsigned long next_id = 1;
  // Set while no subscription lives.
  HANDLE none_left = CreateEventW(nullptr, TRUE, TRUE, nullptr);

  std::mutex window_mutex;  // the session window's start and end
  std::thread window_thread;
  HWND window = nullptr;
};

Subscribers& subscribers() {
  static Subscribers* const all = new Subscribers();
  return *all;
}

// Under the subscribers' lock.
bool call_subscribers_locked(Subscribers& all, QuitCause cause) {
  if (all.callbacks.empty()) return false;
  for (auto& [id, subscriber] : all.callbacks) subscriber.on_signal(cause);
  return true;
}

bool any_unfinished_work(Subscribers& all) {
  std::lock_guard lock(all.mutex);
  for (auto& [id, subscriber] : all.callbacks)
    if (subscriber.unfinished_work && subscriber.unfinished_work()) return true;
  return false;
}

BOOL WINAPI on_console_control(DWORD event) {
  // A console program without user32 hears the session's end here.
  const QuitCause cause =
      event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT ? QuitCause::session_end : QuitCause::request;
  Subscribers& all = subscribers();
  {
    std::lock_guard lock(all.mutex);
    if (!call_subscribers_locked(all, cause)) return FALSE;
  }
  // Windows ends the process as soon as the handler returns from a close, log-off or
  // shut-down event: the handler returns once the desktop has wound down (its last
  // subscription ended), so the safe exit runs first, or when Windows is about to end
  // the process anyway. Ctrl+C and Ctrl+Break leave the process to end by itself.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    WaitForSingleObject(all.none_left, kConsoleCloseWaitMs);
  return TRUE;
}

LRESULT CALLBACK session_window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_QUERYENDSESSION:
      if (any_unfinished_work(subscribers())) ShutdownBlockReasonCreate(window, kSessionEndReason);
      return TRUE;
    case WM_ENDSESSION:
      if (w) {
        Subscribers& all = subscribers();
        bool handed_on = false;
        {
          std::lock_guard lock(all.mutex);
          handed_on = call_subscribers_locked(all, QuitCause::session_end);
        }
        if (handed_on) WaitForSingleObject(all.none_left, kSessionEndWaitMs);
      }
      // The end was called off (wParam FALSE), or the desktop has wound down.
      ShutdownBlockReasonDestroy(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

// Under the window lock. Without a desktop (a service's session, Wine without a
// display) no top-level window can be made: the console's requests still arrive.
void start_session_window(Subscribers& all) {
  if (all.window_thread.joinable()) return;
  std::promise<HWND> made;
  auto window = made.get_future();
  all.window_thread = std::thread([&made] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = session_window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kSessionWindowClass;
    RegisterClassExW(&window_class);
    // Top-level, never shown: a message-only window is not told of the session's end.
    HWND created = CreateWindowExW(0, kSessionWindowClass, L"Kova", WS_POPUP, 0, 0, 0, 0, nullptr,
                                   nullptr, window_class.hInstance, nullptr);
    made.set_value(created);
    if (!created) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  });
  all.window = window.get();
}

// Under the window lock, with no subscription left (so a WM_ENDSESSION being
// answered stops waiting).
void stop_session_window(Subscribers& all) {
  if (!all.window_thread.joinable()) return;
  if (all.window) PostMessageW(all.window, WM_CLOSE, 0, 0);
  all.window_thread.join();
  all.window = nullptr;
}

}  // namespace

Result<std::unique_ptr<StopSignalSubscription>> StopSignalSubscription::subscribe(
    std::function<void(QuitCause)> on_signal, std::function<bool()> unfinished_work) {
  Subscribers& all = subscribers();
  std::lock_guard window_lock(all.window_mutex);
  unsigned long id = 0;
  {
    std::lock_guard lock(all.mutex);
    if (all.callbacks.empty() && !SetConsoleCtrlHandler(on_console_control, TRUE))
      return fail("stop signals: SetConsoleCtrlHandler (os error " +
                  std::to_string(GetLastError()) + ")");
    id = all.next_id++;
    all.callbacks.emplace(id, Subscriber{std::move(on_signal), std::move(unfinished_work)});
    ResetEvent(all.none_left);
  }
  start_session_window(all);
  return std::unique_ptr<StopSignalSubscription>(new StopSignalSubscription(id));
}

StopSignalSubscription::~StopSignalSubscription() {
  Subscribers& all = subscribers();
  std::lock_guard window_lock(all.window_mutex);
  {
    std::lock_guard lock(all.mutex);
    all.callbacks.erase(id_);
    if (!all.callbacks.empty()) return;
    SetConsoleCtrlHandler(on_console_control, FALSE);
    SetEvent(all.none_left);
  }
  stop_session_window(all);
}

}  // namespace kova::platform::shell
