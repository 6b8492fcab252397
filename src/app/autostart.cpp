#include "app/autostart.h"

#include "core/text.h"
#include "platform/paths.h"

namespace kova::app {
namespace {

using platform::RegistryRoot;
namespace reg = platform::reg;

std::string exit_code_text(int code) { return "Some(" + std::to_string(code) + ")"; }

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
// (whatever it points to) is somebody else's.
bool startup_shortcut_present(platform::Platform& platform) {
  auto path = legacy_startup_shortcut_path(platform);
  if (!path) return false;
  auto meta = platform.files.link_metadata(*path);
  return meta && !meta->is_directory && !meta->is_symlink;
}

}  // namespace

Result<platform::ChildOutcome> run_schtasks(platform::Platform& platform,
                                            const std::vector<std::string>& args) {
  platform::ChildRequest request;
  request.program = platform.system_programs.system_directory() + "\\schtasks.exe";
  request.args = args;
  auto outcome = platform.system_programs.run(request);
  if (!outcome)
    return fail("启动 Windows 任务计划程序失败: " + platform::os_error_text(outcome.error()));
  return *outcome;
}

bool query_logon_task(platform::Platform& platform, std::string_view name) {
  auto outcome = run_schtasks(platform, {"/Query", "/TN", std::string(name)});
  return outcome && outcome->exit_code == 0;
}

Result<void> delete_logon_task(platform::Platform& platform, std::string_view name,
                               std::string_view label) {
  if (!query_logon_task(platform, name)) return {};
  auto outcome = run_schtasks(platform, {"/Delete", "/TN", std::string(name), "/F"});
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->exit_code != 0)
    return fail("删除" + std::string(label) + "登录任务失败（代码 " +
                exit_code_text(outcome->exit_code) + "）");
  return {};
}

Result<std::vector<std::string>> logon_task_create_args(platform::Platform& platform) {
  auto exe = platform.children.current_executable();
  if (!exe) return fail("获取工具路径失败: " + platform::os_error_text(exe.error()));
  if (!text::is_valid_utf8(*exe)) return fail("工具路径不是有效的 Unicode 路径");
  auto domain = read_unicode_var(platform, "USERDOMAIN", "读取 Windows 用户域失败: ");
  if (!domain) return std::unexpected(domain.error());
  auto user = read_unicode_var(platform, "USERNAME", "读取 Windows 用户名失败: ");
  if (!user) return std::unexpected(user.error());
  return std::vector<std::string>{"/Create",
                                  "/TN",
                                  kLogonTask,
                                  "/TR",
                                  "\"" + *exe + "\" --autostart-hidden",
                                  "/SC",
                                  "ONLOGON",
                                  "/RU",
                                  *domain + "\\" + *user,
                                  "/RL",
                                  "HIGHEST",
                                  "/IT",
                                  "/DELAY",
                                  "0000:15",
                                  "/F"};
}

Result<void> create_logon_task(platform::Platform& platform) {
  auto args = logon_task_create_args(platform);
  if (!args) return std::unexpected(args.error());
  auto outcome = run_schtasks(platform, *args);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->exit_code != 0)
    return fail("创建最高权限登录任务失败（代码 " + exit_code_text(outcome->exit_code) +
                "）。请确认工具已通过管理员权限启动");
  if (!query_logon_task(platform, kLogonTask)) return fail("登录任务创建后未能从任务计划程序回读");
  // The task stays when a removal below fails: autostart is on either way.
  if (auto r = remove_display_name_run_value(platform); !r) return r;
  if (auto r = cleanup_legacy_run_value(platform); !r) return r;
  if (auto r = delete_logon_task(platform, kLegacyLogonTask, "旧版"); !r) return r;
  return cleanup_legacy_startup_shortcut(platform);
}

Result<void> disable_autostart(platform::Platform& platform) {
  if (auto r = delete_logon_task(platform, kLogonTask, "最高权限"); !r) return r;
  if (auto r = delete_logon_task(platform, kLegacyLogonTask, "旧版"); !r) return r;
  if (auto r = remove_display_name_run_value(platform); !r) return r;
  if (auto r = cleanup_legacy_run_value(platform); !r) return r;
  if (auto r = cleanup_legacy_startup_shortcut(platform); !r) return r;
  if (query_logon_task(platform, kLogonTask) || query_logon_task(platform, kLegacyLogonTask) ||
      read_run_value(platform, "Kova") || read_run_value(platform, "Brumel") ||
      startup_shortcut_present(platform))
    return fail(kAutostartOffButFound);
  return {};
}

void migrate_autostart_entries(platform::Platform& platform,
                               const std::function<void(std::string_view)>& error_line) {
  if (query_logon_task(platform, kLogonTask)) {
    const Result<void> removals[] = {remove_display_name_run_value(platform),
                                     cleanup_legacy_run_value(platform),
                                     delete_logon_task(platform, kLegacyLogonTask, "旧版"),
                                     cleanup_legacy_startup_shortcut(platform)};
    for (const auto& r : removals)
      if (!r) error_line("旧版自启动入口清理失败: " + r.error().message);
    return;
  }
  const bool older_entry = query_logon_task(platform, kLegacyLogonTask) ||
                           read_run_value(platform, "Brumel") ||
                           startup_shortcut_present(platform) || read_run_value(platform, "Kova");
  if (!older_entry) return;
  if (auto created = create_logon_task(platform); !created)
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
  for (const char* part :
       {"Microsoft", "Windows", "Start Menu", "Programs", "Startup", "Brumel.lnk"})
    path = platform::paths::join(path, part);
  return path;
}

Result<void> cleanup_legacy_startup_shortcut(platform::Platform& platform) {
  auto path = legacy_startup_shortcut_path(platform);
  if (!path) return {};
  if (!platform.files.metadata(*path)) return {};
  if (auto deleted = platform.files.delete_file(*path); !deleted)
    return fail("清理旧版 Startup 快捷方式失败: " + platform::os_error_text(deleted.error()));
  return {};
}

}  // namespace kova::app
