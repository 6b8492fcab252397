/*
 * Plays the window calls of one process, keeping two records of each window: the process's own,
 * with procedure, queue and paint state under mutex_, and the machine's, changed through mutate.
 * The handle the machine gives out ties the two together. A class must be registered before a
 * window is made from it; messages then go from post through peek_message and dispatch_message to
 * the class's procedure, which may pass them to default_window_procedure. mutex_ is released
 * before any window procedure or machine change runs.
 */
#include "platform/sim/desktop/sim_native_windows.h"

#include <algorithm>

namespace kova::platform::sim {
namespace {

// The executable's image base, as a module handle reads.
constexpr std::uintptr_t kImageBase = 0x140000000;

}  // namespace

SysResult<std::uintptr_t> SimNativeWindows::module_handle() {
  if (auto code = self_.machine().faults().check("GetModuleHandleW")) return sys_fail(*code);
  return kImageBase;
}

SysResult<std::uint16_t> SimNativeWindows::register_class(const WindowClass& window_class) {
  if (auto code = self_.machine().faults().check("RegisterClassExW")) return sys_fail(*code);
  if (window_class.name.empty() || !window_class.procedure) return sys_fail(win32::kInvalidParameter);
  std::lock_guard lock(mutex_);
  if (classes_.contains(window_class.name)) return sys_fail(win32::kClassAlreadyExists);
  classes_.emplace(window_class.name, window_class);
  // Atoms count up from 0xC000, and a refused registration uses none.
  return next_atom_++;
}

SysResult<WindowHandle> SimNativeWindows::create_window(const WindowCreation& creation) {
  if (auto code = self_.machine().faults().check("CreateWindowExW")) return sys_fail(*code);
  WindowProcedure procedure = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto found = classes_.find(creation.class_name);
    if (found == classes_.end()) return sys_fail(win32::kCannotFindWindowClass);
    // The procedure is copied into the window's record, so later dispatches need no class lookup.
    procedure = found->second.procedure;
  }
  if (creation.width < 0 || creation.height < 0) return sys_fail(win32::kInvalidParameter);
  SimWindow machine_window;
  machine_window.pid = self_.pid();
  machine_window.visible = false;
  machine_window.title = creation.title;
  // The machine comes first because it issues the handle that keys windows_. All checks are done
  // by now, so a refused creation leaves no machine window behind.
  const std::uint64_t handle = self_.machine().add_window(machine_window);
  std::lock_guard lock(mutex_);
  windows_[static_cast<std::uintptr_t>(handle)] = OwnWindow{creation, procedure};
  return WindowHandle{static_cast<std::uintptr_t>(handle)};
}

// A window made with WS_EX_NOACTIVATE, or shown with a command that does not
// activate, leaves the foreground window as it is.
bool SimNativeWindows::show_window(WindowHandle window, int command) {
  bool was_visible = false;
  bool activates = false;
  {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(window.value);
    if (found == windows_.end()) return false;
    OwnWindow& own = found->second;
    was_visible = own.visible;
    own.visible = command != 0;
    // Only the change from hidden to visible asks for a paint; showing a visible window again does
    // not.
    if (own.visible && !was_visible) own.needs_paint = true;
    activates = (command == kShowNormal || command == kShow) && !(own.creation.ex_style & kWindowExNoActivate);
  }
  self_.machine().mutate(MachineArea::windows, [&](MachineState& s) {
    for (auto& w : s.windows)
      if (w.handle == window.value) w.visible = command != 0;
    if (activates) s.foreground_window = window.value;
  });
  // Tells whether the window was visible before the call, not whether the call worked; an unknown
  // handle also gives false.
  return was_visible;
}

// Posted messages first, then WM_PAINT while the window is invalid.
std::optional<WindowMessage> SimNativeWindows::peek_message(WindowHandle window) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.value);
  if (found == windows_.end()) return std::nullopt;
  OwnWindow& own = found->second;
  if (!own.queue.empty()) {
    WindowMessage next = own.queue.front();
    own.queue.pop_front();
    return next;
  }
  // The paint message is made up on each call and needs_paint stays set, so it keeps coming until
  // default_window_procedure clears it. A posted message is handed out once.
  if (own.needs_paint) return WindowMessage{window, kMessagePaint, 0, 0};
  return std::nullopt;
}

std::intptr_t SimNativeWindows::dispatch_message(const WindowMessage& message) {
  WindowProcedure procedure = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(message.window.value);
    if (found == windows_.end()) return 0;
    procedure = found->second.procedure;
  }
  // Called without mutex_, since a procedure may call back into methods that take it, and locking
  // it twice on one thread would deadlock.
  return procedure(*this, message);
}

std::intptr_t SimNativeWindows::default_window_procedure(const WindowMessage& message) {
  if (message.message == kMessagePaint) {
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(message.window.value); found != windows_.end()) found->second.needs_paint = false;
  } else if (message.message == kMessageClose) {
    (void)destroy_window(message.window);
  }
  return 0;
}

SysResult<void> SimNativeWindows::destroy_window(WindowHandle window) {
  if (auto code = self_.machine().faults().check("DestroyWindow")) return sys_fail(*code);
  WindowProcedure procedure = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(window.value);
    if (found == windows_.end()) return sys_fail(win32::kInvalidWindowHandle);
    procedure = found->second.procedure;
  }
  // The destroy message goes straight to the procedure, ahead of anything still queued, and while
  // the window's record exists, so owns still answers true inside the procedure. Erasing the
  // record afterwards drops the queue with it.
  procedure(*this, WindowMessage{window, kMessageDestroy, 0, 0});
  {
    std::lock_guard lock(mutex_);
    windows_.erase(window.value);
  }
  self_.machine().mutate(MachineArea::windows, [&](MachineState& s) {
    std::erase_if(s.windows, [&](const SimWindow& w) { return w.handle == window.value; });
    // Without this the machine would go on naming a window that is gone as its foreground window.
    if (s.foreground_window == window.value) s.foreground_window.reset();
  });
  return {};
}

// The answer holds only for the moment of the call; another thread may destroy the window right
// after it.
bool SimNativeWindows::owns(WindowHandle window) {
  std::lock_guard lock(mutex_);
  return windows_.contains(window.value);
}

bool SimNativeWindows::post(const WindowMessage& message) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(message.window.value);
  if (found == windows_.end()) return false;
  // Added at the back while peek_message takes from the front, so messages arrive in the order
  // they were posted.
  found->second.queue.push_back(message);
  return true;
}

std::optional<WindowCreation> SimNativeWindows::created(WindowHandle window) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.value);
  if (found == windows_.end()) return std::nullopt;
  return found->second.creation;
}

}  // namespace kova::platform::sim
