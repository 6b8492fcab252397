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
// and callback message, 32 bits each, the version asked for further on): it keeps the
// icons added and answers as the shell does, on a thread of its own: an add of an icon
// it holds, and a change, version or removal of one it does not hold, are refused.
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
  // The next `count` adds are answered FALSE and yet keep the icon, as an add that
  // timed out at a busy logon.
  void time_out_adds(int count) {
    std::lock_guard lock(mutex_);
    time_outs_ = count;
  }
  // The shell restarted: it holds no icon.
  void restart() {
    std::lock_guard lock(mutex_);
    held_.clear();
  }
  // Waits (at most 10 s) until `count` icons were added in all; the additions seen.
  std::vector<Added> wait_for_additions(std::size_t count);
  // A right click on a held icon, told to its window as the shell tells it: for an
  // icon set to version 4, the button's messages and WM_CONTEXTMENU with the id in the
  // high word of lParam and the pointer in wParam; for any other, the button's
  // messages with the id in wParam. False for an icon it does not hold.
  bool right_click(const Added& icon);

 private:
  struct Held {
    Added icon;
    UINT version = 0;
  };
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l);
  BOOL answer(DWORD request, HWND owner, const COPYDATASTRUCT& data);
  std::thread thread_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Added> added_;
  std::vector<Held> held_;
  int refusals_ = 0;
  int time_outs_ = 0;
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
