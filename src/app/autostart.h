#pragma once
// Start at logon: the Task Scheduler logon task "Kova Autostart" is the whole
// autostart state (it exists exactly while autostart is on). Entries older versions
// left (the task "Brumel Autostart", the per-user Run values "Brumel" and "Kova",
// the Startup shortcut "Brumel.lnk") are migrated and removed. Every call blocks on
// schtasks.exe, so none of them runs on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/children.h"
#include "platform/platform.h"

namespace kova::app {

inline constexpr const char* kLogonTask = "Kova Autostart";
inline constexpr const char* kLegacyLogonTask = "Brumel Autostart";
inline constexpr const char* kRunKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kAutostartOffButFound = "关闭后仍检测到 Kova 或旧版自启动入口";

Result<platform::ChildOutcome> run_schtasks(platform::Platform& platform,
                                            const std::vector<std::string>& args);
bool query_logon_task(platform::Platform& platform, std::string_view name);
Result<void> delete_logon_task(platform::Platform& platform, std::string_view name,
                               std::string_view label);
// The 15 arguments of the logon task's creation.
Result<std::vector<std::string>> logon_task_create_args(platform::Platform& platform);
Result<void> create_logon_task(platform::Platform& platform);
Result<void> disable_autostart(platform::Platform& platform);
// Reports on `error_line`; never fails.
void migrate_autostart_entries(platform::Platform& platform,
                               const std::function<void(std::string_view)>& error_line);

bool read_run_value(platform::Platform& platform, const std::string& name);
Result<void> remove_display_name_run_value(platform::Platform& platform);
Result<void> cleanup_legacy_run_value(platform::Platform& platform);
std::optional<std::string> legacy_startup_shortcut_path(platform::Platform& platform);
Result<void> cleanup_legacy_startup_shortcut(platform::Platform& platform);

}  // namespace kova::app
