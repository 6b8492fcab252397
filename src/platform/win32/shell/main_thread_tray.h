#pragma once
// The shell of the Windows desktop with the notification area's events sent to the
// application's main thread, where the tray's handlers expect them: every application
// the inner shell builds becomes the tray's delivery.
#include <memory>

#include "platform/shell.h"
#include "platform/win32/win32_tray.h"

namespace kova::platform::win32 {

class MainThreadTrayShell final : public shell::Shell {
 public:
  MainThreadTrayShell(shell::Shell& inner, Win32Tray& tray) : inner_(inner), tray_(tray) {}
  std::unique_ptr<shell::AppBuilder> create_builder(const std::vector<std::string>& args) override;

 private:
  shell::Shell& inner_;
  Win32Tray& tray_;
};

}  // namespace kova::platform::win32
