#pragma once
// What the cases that need windows of the desktop share: whether this run has a
// desktop (Wine has one only inside a virtual desktop, tests/wine/desktop_session.sh),
// a stand-in for the shell's notification area, and a recorder of the message filter
// calls this executable makes.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kova::testing {

// A top-level window can be made (and so hears broadcasts).
bool desktop_has_windows();
// The process's top-level window of the class; nullptr when it has none.
HWND window_of_process(DWORD process, const wchar_t* window_class);
HWND window_of_this_process(const wchar_t* window_class);

// The shell's "Shell_TrayWnd" as Wine's Shell_NotifyIconW reaches it (WM_COPYDATA,
// the request in dwData, the icon's window in wParam, the data its window, id, flags
// and callback message, 32 bits each): it answers every request and keeps the icons
// added, on a thread of its own.
class StandInNotificationArea {
 public:
  struct Added {
    HWND window;
    UINT id;
    UINT callback_message;
  };
  StandInNotificationArea();
  ~StandInNotificationArea();
  StandInNotificationArea(const StandInNotificationArea&) = delete;
  StandInNotificationArea& operator=(const StandInNotificationArea&) = delete;

  bool ready() const { return window_ != nullptr; }
  // The next `count` adds are refused, as by a notification area not ready yet.
  void refuse_adds(int count) {
    std::lock_guard lock(mutex_);
    refusals_ = count;
  }
  // Waits (at most 10 s) until `count` icons were added in all; the additions seen.
  std::vector<Added> wait_for_additions(std::size_t count);

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l);
  std::thread thread_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Added> added_;
  int refusals_ = 0;
};

// Every ChangeWindowMessageFilterEx call this executable makes while it lives, passed
// on to the system's own.
class MessageFilterRecorder {
 public:
  struct Call {
    HWND window;
    UINT message;
    DWORD action;
  };
  MessageFilterRecorder();
  ~MessageFilterRecorder();
  bool installed() const { return slot_ != nullptr; }
  std::vector<Call> calls();

 private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};

// While it lives, the next `count` NIM_ADD calls of this executable's
// Shell_NotifyIconW are refused (FALSE, ERROR_TIMEOUT) without reaching the shell, as
// a notification area that is not ready yet refuses them; every other call is passed
// on to the system's own.
class RefusedIconAdds {
 public:
  explicit RefusedIconAdds(int count);
  ~RefusedIconAdds();
  RefusedIconAdds(const RefusedIconAdds&) = delete;
  RefusedIconAdds& operator=(const RefusedIconAdds&) = delete;
  bool installed() const { return slot_ != nullptr; }

 private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};

// Every ShutdownBlockReasonCreate call this executable makes while it lives, passed
// on to the system's own (Wine's does nothing and keeps no reason to read back).
class BlockReasonRecorder {
 public:
  struct Call {
    HWND window;
    std::wstring reason;
  };
  BlockReasonRecorder();
  ~BlockReasonRecorder();
  BlockReasonRecorder(const BlockReasonRecorder&) = delete;
  BlockReasonRecorder& operator=(const BlockReasonRecorder&) = delete;
  bool installed() const { return slot_ != nullptr; }
  std::vector<Call> calls();

 private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};

}  // namespace kova::testing
