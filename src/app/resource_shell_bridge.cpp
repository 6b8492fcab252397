/*
 * Adapts the desktop's window, tray and recovery functions to the interface that resource sessions
 * call. Each call forwards to the live application state and caches nothing, so a session sees the
 * values of that moment.
 */
#include "app/resource_shell_bridge.h"

#include "app/main_window.h"
#include "app/startup_recovery.h"
#include "app/tray.h"
#include "app/window_memory.h"
#include "app/window_presentation.h"
#include "config/app_context.h"
#include "platform/paths.h"

namespace kova::app {
namespace {

class DesktopResourceShell final : public measure::ResourceShell {
 public:
  // The app handle is shared and kept alive by this object; the platform is a plain reference and
  // must outlive it.
  DesktopResourceShell(std::shared_ptr<platform::shell::AppHandle> app, platform::Platform& platform)
      : app_(std::move(app)), platform_(platform) {}

  platform::shell::AppHandle& app() override { return *app_; }
  // The `app::` qualifier names the namespace function; unqualified, the name would find this
  // member again.
  Result<platform::WindowHandle> main_window_hwnd() override { return app::main_window_hwnd(*app_); }
  Result<WindowPresentation> presentation(platform::WindowHandle hwnd) override {
    return window_presentation_state(*app_, hwnd);
  }
  void request_memory_target() override { request_webview_memory_target(*app_); }
  std::string describe_memory_target() override {
    auto state = app_->state<WindowMemoryState>();
    // An unregistered state gives an empty description instead of an error.
    return state ? describe_webview_memory_target(*state) : std::string();
  }
  void show_main_window() override { app::show_main_window(*app_); }
  bool tray_ready() override { return platform_.tray.find_icon(kTrayId) != nullptr; }
  std::uint8_t startup_recovery_status() override {
    auto state = app_->state<StartupRecoveryState>();
    // Zero also stands for a recovery state that is not registered.
    return state ? state->value() : 0;
  }
  Result<std::string> local_data_folder() override {
    auto folder = platform_.environment.known_folder(platform::KnownFolder::LocalAppData);
    if (!folder) return fail(platform::os_error_text(folder.error()));
    return platform::paths::join(*folder, config::kAppIdentifier);
  }

 private:
  std::shared_ptr<platform::shell::AppHandle> app_;
  platform::Platform& platform_;
};

}  // namespace

std::shared_ptr<measure::ResourceShell> make_resource_shell(platform::shell::AppHandle& app,
                                                            platform::Platform& platform) {
  return std::make_shared<DesktopResourceShell>(app.share(), platform);
}

}  // namespace kova::app
