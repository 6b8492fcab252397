#pragma once
// The notification-area icon: how the user gets the hidden window back, turns the
// start at logon on and off, and leaves the application. Its tooltip is a status
// line (monitoring, running games, autostart changes, an incomplete safe exit).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop_services.h"
#include "platform/shell.h"
#include "platform/tray.h"

namespace kova::app {

inline constexpr const char* kTrayId = "brumel-tray";
inline constexpr const char* kTrayIdleTooltip = "Kova · 常驻监测中";
inline constexpr const char* kAutostartItemText = "开机自启";
inline constexpr const char* kAutostartUnchanged = "Windows 登录任务状态没有发生变化";
// Start-up log tags: the notification area refused the icon at the build, and took
// it later (the line's time says when).
inline constexpr const char* kTrayAddRefusedTag = "tray_icon_add_refused";
inline constexpr const char* kTrayAddedLateTag = "tray_icon_added_late";
// A refused icon is offered again this often over the first minutes after the build
// (started at logon, the program may run before the notification area is ready);
// later only the shell's "TaskbarCreated" brings it in.
inline constexpr std::chrono::seconds kTrayAddRetryInterval{5};
inline constexpr int kTrayAddRetries = 36;

// Body of "tray-deferred-init": waits 100 ms, runs the autostart migration and the
// task query off the main thread, then builds the tray on the main thread.
void deferred_tray_init(platform::shell::AppHandle& app, DesktopServices& services);
// Main thread. `autostart_on`: whether the logon task exists.
Result<void> build_tray(platform::shell::AppHandle& app, DesktopServices& services,
                        bool autostart_on);
void build_tray_on_main_thread(platform::shell::AppHandle& app, DesktopServices& services,
                               bool autostart_on);
// Body of "tray-add-retry", started when the notification area refused the icon: at
// most kTrayAddRetries offers, one after each `pause` of kTrayAddRetryInterval, on the
// main thread, until the icon is in.
void retry_tray_icon_add(platform::shell::AppHandle& app, DesktopServices& services,
                         const std::function<void(std::chrono::nanoseconds)>& pause);

// From the governor's status callback: the monitoring tooltip for these games.
void update_tray_status(platform::shell::AppHandle& app, platform::Platform& platform,
                        const std::vector<std::string>& running_game_names);
std::string tray_status_text(const std::vector<std::string>& running_game_names);

void handle_tray_menu_event(const std::shared_ptr<platform::TrayMenuItem>& autostart_item,
                            platform::shell::AppHandle& app, DesktopServices& services,
                            const platform::TrayMenuEvent& event);
void handle_tray_icon_event(platform::shell::AppHandle& app, const platform::TrayIconEvent& event);
// After a logon start: hides and shows the icon so the notification area draws it.
void refresh_tray_icon(platform::shell::AppHandle& app, platform::Platform& platform);
// Sets the tooltip of "brumel-tray" on the main thread; a missing tray is skipped.
void set_tray_tooltip(platform::shell::AppHandle& app, platform::Platform& platform,
                      std::string text);

}  // namespace kova::app
