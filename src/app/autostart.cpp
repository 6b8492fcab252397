#include "app/autostart.h"

#include <chrono>

#include "core/text.h"
#include "core/xml_text.h"
#include "platform/closing_file.h"
#include "platform/paths.h"

namespace kova::app {
namespace {

constexpr const char* kStartupFolderParts[] = {"Microsoft", "Windows", "Start Menu", "Programs", "Startup"};
constexpr const char* kLegacyShortcutName = "Brumel.lnk";
constexpr const char* kStartupLinked = "Startup 文件夹是链接或重解析点，未删除任何内容";

using platform::RegistryRoot;
namespace reg = platform::reg;

std::string exit_code_text(int code) { return "Some(" + std::to_string(code) + ")"; }

// schtasks answers within a second or two; one that hangs (a stuck scheduler service)
// is ended, as is every run once this program is ending.
constexpr std::chrono::seconds kSchtasksTimeLimit{30};

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

// The Run key, open for reading and writing; created when it cannot be opened.
Result<platform::RegistryKey> open_run_key(platform::Registry& registry) {
  if (auto key =
          registry.open_key(RegistryRoot::CurrentUser, kRunKeyPath, reg::kRead | reg::kWrite))
    return *key;
  if (auto key = registry.create_key(RegistryRoot::CurrentUser, kRunKeyPath, reg::kAllAccess))
    return *key;
  return fail("无法打开当前用户启动项");
}

Result<void> delete_run_value(platform::Platform& platform, const std::string& name,
                              const std::string& step) {
  auto key = open_run_key(platform.registry);
  if (!key) return fail(step + key.error().message);
  auto deleted = platform.registry.delete_value(*key, name);
  (void)platform.registry.close_key(*key);
  if (!deleted && deleted.error().code != platform::win32::kFileNotFound)
    return fail(step + platform::os_error_text(deleted.error()));
  return {};
}

Result<std::string> read_unicode_var(platform::Platform& platform, const char* name,
                                     const std::string& step) {
  auto value = platform.environment.get_var(name);
  if (!value) return fail(step + "环境变量 " + name + " 未设置");
  if (!text::is_valid_utf8(*value))
    return fail(step + "环境变量 " + name + " 不是有效的 Unicode: \"" +
                text::sanitize_utf8(*value) + "\"");
  return *value;
}

// Only a regular file is the old shortcut: a folder or a symbolic link of that name
// (whatever it points to) is somebody else's. Only "not found" is absence; any other
// failure of the query is an error.
Result<bool> startup_shortcut_present(platform::Platform& platform) {
  auto path = legacy_startup_shortcut_path(platform);
  if (!path) return false;
  auto meta = platform.files.link_metadata(*path);
  if (!meta && platform::is_not_found(meta.error())) return false;
  if (!meta) return fail("检查旧版 Startup 快捷方式失败: " + platform::os_error_text(meta.error()));
  return !meta->is_directory && !meta->is_symlink;
}

// A duration of the definition's form (PT0S, P0D, ...) that is zero: no limit.
bool zero_duration(std::string_view d) {
  if (!d.starts_with('P')) return false;
  bool digit = false;
  for (char c : d.substr(1)) {
    if (c >= '1' && c <= '9') return false;
    digit = digit || c == '0';
  }
  return digit;
}

}  // namespace

Result<platform::ChildOutcome> run_schtasks(platform::Platform& platform,
                                            const std::vector<std::string>& args, std::stop_token ending) {
  platform::ChildRequest request;
  request.program = platform.system_programs.system_directory() + "\\schtasks.exe";
  request.args = args;
  // Untied: the logon task's change is not tied to this program's life; the wait for
  // it ends at its time limit or at the process's end.
  request.tied_to_starter = false;
  request.time_limit = kSchtasksTimeLimit;
  request.stop = std::move(ending);
  auto outcome = platform.system_programs.run(request);
  if (!outcome)
    return fail("启动 Windows 任务计划程序失败: " + platform::os_error_text(outcome.error()));
  if (outcome->killed_at_stop) return fail("Kova 正在退出，未等待 Windows 任务计划程序结束");
  if (outcome->killed_at_time_limit)
    return fail("Windows 任务计划程序未在 " + std::to_string(kSchtasksTimeLimit.count()) + " 秒内结束");
  return *outcome;
}

bool query_logon_task(platform::Platform& platform, std::string_view name, std::stop_token ending) {
  auto outcome = run_schtasks(platform, {"/Query", "/TN", std::string(name)}, std::move(ending));
  return outcome && outcome->exit_code == 0;
}

Result<void> delete_logon_task(platform::Platform& platform, std::string_view name,
                               std::string_view label, std::stop_token ending) {
  if (!query_logon_task(platform, name, ending)) return {};
  auto outcome = run_schtasks(platform, {"/Delete", "/TN", std::string(name), "/F"}, ending);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->exit_code != 0)
    return fail("删除" + std::string(label) + "登录任务失败（代码 " +
                exit_code_text(outcome->exit_code) + "）");
  return {};
}

std::string logon_task_xml(std::string_view executable, std::string_view run_as) {
  const std::string user = text::xml_escaped(run_as);
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
         "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
         "  <Triggers>\r\n"
         "    <LogonTrigger>\r\n"
         "      <Enabled>true</Enabled>\r\n"
         "      <UserId>" + user + "</UserId>\r\n"
         "      <Delay>PT15S</Delay>\r\n"
         "    </LogonTrigger>\r\n"
         "  </Triggers>\r\n"
         "  <Principals>\r\n"
         "    <Principal id=\"Author\">\r\n"
         "      <UserId>" + user + "</UserId>\r\n"
         "      <LogonType>InteractiveToken</LogonType>\r\n"
         "      <RunLevel>HighestAvailable</RunLevel>\r\n"
         "    </Principal>\r\n"
         "  </Principals>\r\n"
         "  <Settings>\r\n"
         "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\r\n"
         "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
         "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
         "    <AllowHardTerminate>true</AllowHardTerminate>\r\n"
         "    <StartWhenAvailable>false</StartWhenAvailable>\r\n"
         "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\r\n"
         "    <AllowStartOnDemand>true</AllowStartOnDemand>\r\n"
         "    <Enabled>true</Enabled>\r\n"
         "    <Hidden>false</Hidden>\r\n"
         "    <RunOnlyIfIdle>false</RunOnlyIfIdle>\r\n"
         "    <WakeToRun>false</WakeToRun>\r\n"
         "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\r\n"
         "    <Priority>5</Priority>\r\n"
         "  </Settings>\r\n"
         "  <Actions Context=\"Author\">\r\n"
         "    <Exec>\r\n"
         "      <Command>" + text::xml_escaped("\"" + std::string(executable) + "\"") + "</Command>\r\n"
         "      <Arguments>--autostart-hidden</Arguments>\r\n"
         "    </Exec>\r\n"
         "  </Actions>\r\n"
         "</Task>\r\n";
}

bool logon_task_settings_current(std::string_view definition) {
  const std::string_view settings =
      text::xml_element(text::xml_element(definition, "Task").value_or(""), "Settings").value_or("");
  const auto value = [&](const char* name, const char* otherwise) {
    return text::xml_element_text(settings, name).value_or(otherwise);
  };
  const auto is_false = [](const std::string& v) { return v == "false" || v == "0"; };
  return is_false(value("DisallowStartIfOnBatteries", "true")) && is_false(value("StopIfGoingOnBatteries", "true")) &&
         zero_duration(value("ExecutionTimeLimit", "PT72H")) &&
         value("MultipleInstancesPolicy", "IgnoreNew") == "IgnoreNew" && value("Priority", "7") == "5";
}

Result<bool> logon_task_settings_in_force(platform::Platform& platform, std::stop_token ending) {
  auto outcome = run_schtasks(platform, {"/Query", "/TN", kLogonTask, "/XML"}, std::move(ending));
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->exit_code != 0)
    return fail("读取登录任务定义失败（代码 " + exit_code_text(outcome->exit_code) + "）");
  // Printed in the console's code page or as UTF-16; the markup is ASCII either way.
  const std::string definition = text::document_text(outcome->stdout_data);
  if (!text::xml_element(definition, "Task")) return fail("读取登录任务定义失败: 输出不是任务定义");
  return logon_task_settings_current(definition);
}

Result<void> register_logon_task(platform::Platform& platform, std::stop_token ending) {
  auto exe = platform.children.current_executable();
  if (!exe) return fail("获取工具路径失败: " + platform::os_error_text(exe.error()));
  if (!text::is_valid_utf8(*exe)) return fail("工具路径不是有效的 Unicode 路径");
  auto domain = read_unicode_var(platform, "USERDOMAIN", "读取 Windows 用户域失败: ");
  if (!domain) return std::unexpected(domain.error());
  auto user = read_unicode_var(platform, "USERNAME", "读取 Windows 用户名失败: ");
  if (!user) return std::unexpected(user.error());
  // The definition goes to Task Scheduler as text: no file of it exists for another
  // program to change before it is read.
  auto registered = platform.task_scheduler.register_task(kLogonTask, logon_task_xml(*exe, *domain + "\\" + *user));
  if (!registered)
    return fail("创建最高权限登录任务失败（代码 " + text::hex32(registered.error().code) +
                "）。请确认工具已通过管理员权限启动");
  if (!query_logon_task(platform, kLogonTask, std::move(ending)))
    return fail("登录任务创建后未能从任务计划程序回读");
  return {};
}

Result<void> create_logon_task(platform::Platform& platform, std::stop_token ending) {
  if (auto registered = register_logon_task(platform, ending); !registered) return registered;
  // The task stays when a removal below fails: autostart is on either way.
  if (auto r = remove_display_name_run_value(platform); !r) return r;
  if (auto r = cleanup_legacy_run_value(platform); !r) return r;
  if (auto r = delete_logon_task(platform, kLegacyLogonTask, "旧版", ending); !r) return r;
  return cleanup_legacy_startup_shortcut(platform);
}

Result<void> disable_autostart(platform::Platform& platform, std::stop_token ending) {
  if (auto r = delete_logon_task(platform, kLogonTask, "最高权限", ending); !r) return r;
  if (auto r = delete_logon_task(platform, kLegacyLogonTask, "旧版", ending); !r) return r;
  if (auto r = remove_display_name_run_value(platform); !r) return r;
  if (auto r = cleanup_legacy_run_value(platform); !r) return r;
  if (auto r = cleanup_legacy_startup_shortcut(platform); !r) return r;
  if (query_logon_task(platform, kLogonTask, ending) || query_logon_task(platform, kLegacyLogonTask, ending) ||
      read_run_value(platform, "Kova") || read_run_value(platform, "Brumel"))
    return fail(kAutostartOffButFound);
  auto shortcut = startup_shortcut_present(platform);
  if (!shortcut) return std::unexpected(shortcut.error());
  if (*shortcut) return fail(kAutostartOffButFound);
  return {};
}

void migrate_autostart_entries(platform::Platform& platform,
                               const std::function<void(std::string_view)>& error_line, std::stop_token ending) {
  if (query_logon_task(platform, kLogonTask, ending)) {
    // A task an earlier version registered may be ended by Task Scheduler (on battery,
    // after 3 days): registered again once, and a second look says whether it took.
    auto current = logon_task_settings_in_force(platform, ending);
    if (current && !*current) {
      if (auto registered = register_logon_task(platform, ending); !registered) {
        current = std::unexpected(registered.error());
      } else {
        current = logon_task_settings_in_force(platform, ending);
        if (current && !*current) current = fail("重新注册后任务计划程序仍保留旧设置");
      }
    }
    if (!current) error_line("登录任务设置更新失败: " + current.error().message);
    const Result<void> removals[] = {remove_display_name_run_value(platform),
                                     cleanup_legacy_run_value(platform),
                                     delete_logon_task(platform, kLegacyLogonTask, "旧版", ending),
                                     cleanup_legacy_startup_shortcut(platform)};
    for (const auto& r : removals)
      if (!r) error_line("旧版自启动入口清理失败: " + r.error().message);
    return;
  }
  bool older_entry = query_logon_task(platform, kLegacyLogonTask, ending) || read_run_value(platform, "Brumel");
  Result<bool> shortcut = older_entry ? Result<bool>(false) : startup_shortcut_present(platform);
  if (!older_entry) older_entry = (shortcut && *shortcut) || read_run_value(platform, "Kova");
  if (!older_entry) {
    // Whether the shortcut is there could not be told: nothing is turned on meanwhile.
    if (!shortcut) error_line("自启动入口迁移失败: " + shortcut.error().message);
    return;
  }
  if (auto created = create_logon_task(platform, ending); !created)
    error_line("自启动入口迁移失败: " + created.error().message);
}

bool read_run_value(platform::Platform& platform, const std::string& name) {
  auto key = open_run_key(platform.registry);
  if (!key) return false;
  bool present = false;
  if (auto info = platform.registry.query_value_info(*key, name)) {
    const bool text_type =
        info->type == reg::kSz || info->type == reg::kExpandSz || info->type == reg::kMultiSz;
    if (text_type) {
      if (auto data = platform.registry.query_value(*key, name, info->size)) {
        std::u16string units = platform::registry_utf16_units(data->bytes);
        for (auto& u : units)
          if (u == 0) u = u' ';  // terminators and multi-string separators are blanks here
        present = !trim(text::utf16_to_utf8(units)).empty();
      }
    }
  }
  (void)platform.registry.close_key(*key);
  return present;
}

Result<void> remove_display_name_run_value(platform::Platform& platform) {
  return delete_run_value(platform, "Kova", "清理Kova Windows 用户启动项失败: ");
}

Result<void> cleanup_legacy_run_value(platform::Platform& platform) {
  return delete_run_value(platform, "Brumel", "清理旧版 Windows 用户启动项失败: ");
}

std::optional<std::string> legacy_startup_shortcut_path(platform::Platform& platform) {
  auto appdata = platform.environment.get_var("APPDATA");
  if (!appdata) return std::nullopt;
  std::string path = *appdata;
  for (const char* part : kStartupFolderParts) path = platform::paths::join(path, part);
  return platform::paths::join(path, kLegacyShortcutName);
}

Result<void> cleanup_legacy_startup_shortcut(platform::Platform& platform) {
  constexpr const char* kStep = "清理旧版 Startup 快捷方式失败: ";
  auto path = legacy_startup_shortcut_path(platform);
  if (!path) return {};
  // The Startup folder is the user's own: it is held as itself (a link above it, a
  // profile moved to another drive, is followed once), and the shortcut is removed
  // by its name in the folder held, never through a link put in the folder's place.
  auto folder = platform.files.hold_folder(*platform::paths::parent(*path));
  if (!folder && platform::is_not_found(folder.error())) return {};
  if (!folder) return fail(kStep + platform::os_error_text(folder.error()));
  const platform::ClosingFile held(platform.files, *folder);
  auto attributes = platform.files.handle_attributes(*folder);
  if (!attributes) return fail(kStep + platform::os_error_text(attributes.error()));
  if (attributes->names_another_entry() || !attributes->is_directory()) return fail(std::string(kStep) + kStartupLinked);
  auto entry = platform.files.attributes_at(*folder, kLegacyShortcutName);
  if (!entry && platform::is_not_found(entry.error())) return {};
  if (!entry) return fail(kStep + platform::os_error_text(entry.error()));
  if (auto deleted = platform.files.delete_at(*folder, kLegacyShortcutName); !deleted)
    return fail(kStep + platform::os_error_text(deleted.error()));
  return {};
}

}  // namespace kova::app
