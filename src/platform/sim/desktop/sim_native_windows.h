#pragma once
// The windows a process of the simulated machine makes: its registered classes and
// its windows with their message queues are the process's own; each window is also
// a window of the machine (shown to every program's EnumWindows, with its owner and
// visibility) from its creation to its destruction or the process's end.
#include <map>
#include <mutex>
#include <deque>

#include "platform/native_windows.h"
#include "platform/sim/processes/sim_running_process.h"

namespace kova::platform::sim {

class SimNativeWindows final : public NativeWindows {
 public:
  explicit SimNativeWindows(SimRunningProcess& self) : self_(self) {}
  SysResult<std::uintptr_t> module_handle() override;
  SysResult<std::uint16_t> register_class(const WindowClass& window_class) override;
  SysResult<WindowHandle> create_window(const WindowCreation& creation) override;
  bool show_window(WindowHandle window, int command) override;
  std::optional<WindowMessage> peek_message(WindowHandle window) override;
  std::intptr_t dispatch_message(const WindowMessage& message) override;
  std::intptr_t default_window_procedure(const WindowMessage& message) override;
  SysResult<void> destroy_window(WindowHandle window) override;

  // For the graphics area: whether the handle is a live window of this process.
  bool owns(WindowHandle window);
  // Test API: a message another program posts to the window (PostMessageW).
  bool post(const WindowMessage& message);
  // Test API: the window as created (nullopt once destroyed).
  std::optional<WindowCreation> created(WindowHandle window);

 private:
  struct OwnWindow {
    WindowCreation creation;
    WindowProcedure procedure = nullptr;
    bool visible = false;
    bool needs_paint = false;
    std::deque<WindowMessage> queue;
  };
  SimRunningProcess& self_;
  std::mutex mutex_;
  std::map<std::string, WindowClass> classes_;
  std::map<std::uintptr_t, OwnWindow> windows_;
  std::uint16_t next_atom_ = 0xC000;
};

}  // namespace kova::platform::sim
