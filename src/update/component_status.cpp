#include "update/component_status.h"

#include <array>

#include "update/text_rules.h"

namespace kova::update {
namespace {

enum class Match { begins, contains };

struct ErrorRule {
  // Any of the words, each tested as `match` says; the bracketed form always begins.
  std::string_view bracketed;
  Match match;
  std::array<std::string_view, 2> words;
  std::string_view code;
};

// Tried in order; the first rule that holds names the code.
constexpr std::array<ErrorRule, 17> kErrorRules{{
    {"component_restore_failed", Match::contains, {"旧版恢复失败", ""}, "component_restore_failed"},
    {"component_backup_failed", Match::begins, {"旧组件备份失败", ""}, "component_backup_failed"},
    {"component_switch_failed", Match::begins, {"新组件切换失败", ""}, "component_switch_failed"},
    {"", Match::contains, {"检测到待处理的旧组件备份", ""}, "recovery_backup_pending"},
    {"", Match::contains, {"[network_timeout]", ""}, "network_timeout"},
    {"", Match::contains, {"[network_connect_failed]", ""}, "network_connect_failed"},
    {"", Match::contains, {"[network_response_read_failed]", ""}, "network_response_read_failed"},
    {"", Match::contains, {"[network_request_failed]", ""}, "network_request_failed"},
    {"", Match::contains, {"HTTP ", ""}, "http_status_error"},
    {"", Match::contains, {"更新清单", ""}, "manifest_fetch_or_parse_failed"},
    {"", Match::contains, {"下载", ""}, "package_download_failed"},
    {"", Match::contains, {"SHA-256", ""}, "package_hash_mismatch"},
    {"", Match::contains, {"签名", ""}, "package_signature_invalid"},
    {"", Match::contains, {"退出", "通信"}, "component_close_failed"},
    {"", Match::contains, {"解包", "ZIP"}, "package_archive_invalid"},
    {"", Match::contains, {"暂存", "写入组件文件"}, "staging_io_failed"},
    {"", Match::contains, {"安装", "切换"}, "component_install_failed"},
}};

bool rule_holds(const ErrorRule& rule, std::string_view message) {
  if (!rule.bracketed.empty() && message.starts_with("[" + std::string(rule.bracketed) + "]")) return true;
  for (std::string_view word : rule.words) {
    if (word.empty()) continue;
    if (rule.match == Match::begins ? message.starts_with(word) : message.find(word) != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace

bool is_running_component_phase(std::string_view phase) {
  return phase == component_phase::kChecking || phase == component_phase::kDownloading ||
         phase == component_phase::kInstalling;
}

ComponentUpdateStatus unconfigured_component_status() {
  ComponentUpdateStatus status;
  status.phase = std::string(component_phase::kUnconfigured);
  status.message = "组件更新源尚未配置。";
  return status;
}

std::string component_error_code(std::string_view message) {
  for (const ErrorRule& rule : kErrorRules)
    if (rule_holds(rule, message)) return std::string(rule.code);
  return "component_update_failed";
}

ComponentUpdateStatus set_component_update_error(ComponentUpdateStatus& status, std::string_view message) {
  status.phase = std::string(component_phase::kError);
  status.message = std::string(message);
  status.can_install = false;
  status.error_code = component_error_code(message);
  status.error_detail = std::string(message);
  return status;
}

json::Value serialize_component_update_status(const ComponentUpdateStatus& status) {
  json::Value out = json::Value::object();
  out.push("phase", json::Value(status.phase));
  out.push("currentVersion", text_or_null(status.current_version));
  out.push("version", text_or_null(status.version));
  out.push("notes", text_or_null(status.notes));
  out.push("downloaded", json::Value(status.downloaded));
  out.push("total", status.total ? json::Value(*status.total) : json::Value(nullptr));
  out.push("message", json::Value(status.message));
  out.push("canInstall", json::Value(status.can_install));
  out.push("errorCode", text_or_null(status.error_code));
  out.push("errorDetail", text_or_null(status.error_detail));
  return out;
}

}  // namespace kova::update
