#include "tuning/ratio_probe.h"

#include "storage/presence.h"
#include "tuning/power_limit/paths.h"

namespace kova::tuning {
namespace {

const char* journal_file(RatioDomain domain) {
  return domain == RatioDomain::PCore ? "intel-pcore-ratio-probe.json"
                                      : "intel-ring-ratio-probe.json";
}

}  // namespace

const char* ratio_display_name(RatioDomain domain) {
  return domain == RatioDomain::PCore ? "Intel P-Core Turbo Ratio" : "Intel Ring Ratio";
}

Result<std::string> ring_ratio_probe_path(platform::Environment& environment, RatioDomain domain) {
  return hardware_tuning_file_path(environment, journal_file(domain));
}

Result<void> recover_legacy_ratio_journal(platform::Environment& environment,
                                          platform::FileSystem& files) {
  std::string found;
  for (const RatioDomain domain : kRatioDomains) {
    auto path = ring_ratio_probe_path(environment, domain);
    if (!path) return fail(path.error());
    // Existence only: the journal itself is never opened.
    auto present = storage::entry_present(files, *path);
    if (!present) return fail(kLegacyRatioJournalQueryFailed + *path + ": " + platform::os_error_text(present.error()));
    if (!*present) continue;
    if (!found.empty()) found += ", ";
    found += *path;
  }
  if (found.empty()) return {};
  return fail(kLegacyRatioJournalNotice + found);
}

std::string probe_ratio_write(RatioDomain domain) {
  return std::string(ratio_display_name(domain)) +
         " 写入验证不可用：官方 PawnIO IntelMSR 模块允许只读 "
         "0x1AD/0x620，但写入白名单不包含这两个倍率 MSR；"
         "Intel XTU 官方也不支持脚本或代码控制，因此当前安全后端只读，禁止发送倍率写入。"
         "这不是管理员权限问题，也不会通过重试解决";
}

}  // namespace kova::tuning
