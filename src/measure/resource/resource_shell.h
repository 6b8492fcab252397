#pragma once
// What resource sessions need of the desktop shell beyond the application handle:
// the main window's native handle and presentation, the web view's memory target,
// the tray, the start-up recovery and the local data folder. The application
// provides it; tests may stand in for it.
#include <cstdint>
#include <memory>
#include <string>

#include "app/window_presentation.h"
#include "core/result.h"
#include "platform/shell.h"

namespace kova::measure {

class ResourceShell {
 public:
  virtual ~ResourceShell() = default;
  virtual platform::shell::AppHandle& app() = 0;
  // The window "main", or nullptr.
  std::shared_ptr<platform::shell::Window> main_window();
  virtual Result<platform::WindowHandle> main_window_hwnd() = 0;
  virtual Result<app::WindowPresentation> presentation(platform::WindowHandle hwnd) = 0;
  // Asks the web view for the memory target of the window's state; reports nothing.
  virtual void request_memory_target() = 0;
  virtual std::string describe_memory_target() = 0;
  // Show, restore, focus and the memory target; reports nothing.
  virtual void show_main_window() = 0;
  // The tray icon "brumel-tray" exists.
  virtual bool tray_ready() = 0;
  // 0 while the start-up recovery runs, 1 passed, 2 failed.
  virtual std::uint8_t startup_recovery_status() = 0;
  // LocalAppData joined with the application's identifier.
  virtual Result<std::string> local_data_folder() = 0;
};

}  // namespace kova::measure
