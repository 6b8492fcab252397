#include "tuning/intel_vav_transaction/vav_journals.h"

#include "tuning/hardware_tuning_files.h"
#include "tuning/power_limit/register_journal_replay.h"

namespace kova::tuning::vav {
namespace {

using power_limit::RegisterJournalRules;

const RegisterJournalRules kProbeRules{
    .unsupported_schema = "不支持的 Intel Vav 恢复日志版本 ",
    .current_value = "Intel Vav 当前值 0x",
    .neither = " 既非日志原值也非目标值，拒绝自动覆盖并保留日志",
    .restorable = vav2_restorable,
    .shape_refused = "Intel Vav 恢复日志的原值与目标值超出 Vav2 字段，拒绝自动覆盖并保留日志",
    .hold_back = nullptr,
};

Result<void> replay_file(platform::Platform& platform, const char* name,
                         const RegisterJournalRules& rules) {
  auto path = hardware_tuning_file_path(platform.environment, name);
  if (!path) return std::unexpected(path.error());
  return power_limit::replay_register_journal(platform, *path, rules);
}

}  // namespace

bool changes_only_vav2(std::uint64_t original, std::uint64_t target) {
  return original != target && ((original ^ target) & kOutsideVav2Field) == 0;
}

bool vav2_restorable(std::uint64_t original, std::uint64_t target) {
  return (original & power_limit::kRegisterLockBit) == 0 && changes_only_vav2(original, target);
}

Result<void> restore_vav_from_journal(platform::Platform& platform, const std::string& path,
                                      const HardwareWriteGuard&) {
  return power_limit::replay_register_journal(platform, path, kProbeRules);
}

Result<void> replay_vav_journals(platform::Platform& platform, const HardwareWriteGuard&) {
  if (auto first = replay_file(platform, kVavWriteProbeJournalFile, kProbeRules); !first)
    return first;
  return replay_file(platform, kVavCandidateJournalFile, kProbeRules);
}

Result<void> recover_vav_game_session(platform::Platform& platform, HardwareWriteLock& lock) {
  const HardwareWriteGuard held(lock.mutex);
  const RegisterJournalRules rules{
      .unsupported_schema = "不支持的 Vav 游戏会话恢复日志版本 ",
      .current_value = "Vav 游戏会话当前值 0x",
      .neither = " 既非日志原值也非目标值，拒绝自动覆盖并保留日志",
      .restorable = vav2_restorable,
      .shape_refused = "Vav 游戏会话恢复日志的原值与目标值超出 Vav2 字段，拒绝自动覆盖并保留日志",
      .hold_back = [&platform]() -> std::optional<std::string> {
        if (find_protected_game_session(platform.processes)) return kProtectedSessionHoldsJournal;
        return std::nullopt;
      },
  };
  return replay_file(platform, kVavGameSessionJournalFile, rules);
}

}  // namespace kova::tuning::vav
