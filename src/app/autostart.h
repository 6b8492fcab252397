#pragma once
// Start at logon: the Task Scheduler logon task "Kova Autostart" is the whole
// autostart state (it exists exactly while autostart is on). Entries older versions
// left (the task "Brumel Autostart", the per-user Run values "Brumel" and "Kova",
// the Startup shortcut "Brumel.lnk") are migrated and removed. Every call blocks on
// schtasks.exe or on Task Scheduler, so none of them runs on the main thread. The task
// is registered from its definition's text, never from a file. Each schtasks run
// ends within its time limit, or at `ending` (the process's end).
#include <functional>
#include <optional>
#include <stop_token>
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

// A run cut off at its time limit or at `ending` is a failure.
Result<platform::ChildOutcome> run_schtasks(platform::Platform& platform,
                                            const std::vector<std::string>& args, std::stop_token ending = {});
bool query_logon_task(platform::Platform& platform, std::string_view name, std::stop_token ending = {});
Result<void> delete_logon_task(platform::Platform& platform, std::string_view name,
                               std::string_view label, std::stop_token ending = {});
// The logon task's definition, Task Scheduler XML: started 15 seconds after the
// user's logon at the highest run level, `"<executable>" --autostart-hidden`, with
// settings that never stop Kova: no condition on AC power, no stop on battery, no
// time limit, a second start while one runs ignored, normal priority (5; Task
// Scheduler's default of 7 is below normal, and every child inherits it).
std::string logon_task_xml(std::string_view executable, std::string_view run_as);
// Whether a task definition as schtasks /Query /XML prints it has those settings
// (an element left out has Task Scheduler's default).
bool logon_task_settings_current(std::string_view definition);
// Reads the definition of "Kova Autostart": whether its settings are those above
// (false: a task an earlier version registered). Fails when it cannot be read.
Result<bool> logon_task_settings_in_force(platform::Platform& platform, std::stop_token ending = {});
// Registers "Kova Autostart" from its definition (replacing a task of that name) and
// reads it back; older entries stay.
Result<void> register_logon_task(platform::Platform& platform, std::stop_token ending = {});
Result<void> create_logon_task(platform::Platform& platform, std::stop_token ending = {});
Result<void> disable_autostart(platform::Platform& platform, std::stop_token ending = {});
// Reports on `error_line`; never fails. A task of an earlier version whose settings
// could stop Kova is registered again, once per start.
void migrate_autostart_entries(platform::Platform& platform,
                               const std::function<void(std::string_view)>& error_line, std::stop_token ending = {});

bool read_run_value(platform::Platform& platform, const std::string& name);
Result<void> remove_display_name_run_value(platform::Platform& platform);
Result<void> cleanup_legacy_run_value(platform::Platform& platform);
std::optional<std::string> legacy_startup_shortcut_path(platform::Platform& platform);
Result<void> cleanup_legacy_startup_shortcut(platform::Platform& platform);

}  // namespace kova::app
