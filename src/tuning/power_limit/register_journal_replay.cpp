#include "tuning/power_limit/register_journal_replay.h"

#include "core/text.h"
#include "tuning/power_limit/journal.h"
#include "tuning/power_limit/paths.h"

namespace kova::tuning::power_limit {
namespace {

constexpr std::uint64_t kPl1LimitField = 0x7FFF;
constexpr std::uint64_t kPl2LimitField = kPl1LimitField << 32;

bool power_limit_field_only(std::uint64_t original, std::uint64_t target) {
  const std::uint64_t changed = original ^ target;
  if ((original & kRegisterLockBit) != 0) return false;
  return (changed & ~kPl1LimitField) == 0 || (changed & ~kPl2LimitField) == 0;
}

const RegisterJournalRules kPowerLimitProbeRules{
    .unsupported_schema = "不支持的 Intel 恢复日志版本 ",
    .current_value = "Intel Package Power Limit 当前值 0x",
    .neither = " 既非日志原值也非探针目标值，拒绝自动覆盖并保留日志",
    .restorable = power_limit_field_only,
    .shape_refused =
        "Intel Package Power Limit "
        "恢复日志的原值与目标值超出单个功耗限值字段，拒绝自动覆盖并保留日志",
    .hold_back = nullptr,
};

}  // namespace

Result<std::uint64_t> restore_power_limit_register(PawnIoHandle& msr, platform::FileSystem& files,
                                                   const std::string& journal_path,
                                                   std::uint64_t original) {
  if (auto written = pawnio_write_msr(msr, kPackagePowerLimitMsr, original); !written)
    return fail(std::string(kRestoreWriteFailed) + written.error().message);
  auto back = pawnio_read_msr(msr, kPackagePowerLimitMsr);
  if (!back) return std::unexpected(back.error());
  if (*back != original)
    return fail(std::string(kRestoreReadBackDiffers) + text::hex64_digits(*back));
  if (auto removed = remove_journal_file(files, journal_path); !removed)
    return std::unexpected(removed.error());
  return original;
}

Result<void> replay_register_journal(platform::Platform& platform, const std::string& path,
                                     const RegisterJournalRules& rules) {
  if (auto examined = platform.files.metadata(path); !examined) {
    if (platform::is_not_found(examined.error())) return {};
    return fail(platform::os_error_text(examined.error()));
  }
  if (rules.hold_back) {
    if (auto reason = rules.hold_back()) return fail(*reason);
  }
  auto text = platform.files.read_file(path);
  if (!text) return fail(platform::os_error_text(text.error()));
  // Journals reach the disk whole before the register is written: an empty one was
  // never followed by a write, and nothing is put back.
  if (text->empty()) return remove_journal_file(platform.files, path);
  auto journal = read_power_limit_journal(*text);
  if (!journal) return std::unexpected(journal.error());
  if (journal->schema != kJournalSchema)
    return fail(std::string(rules.unsupported_schema) + std::to_string(journal->schema));

  auto msr = open_pawnio_msr_session(platform.device_io);
  if (!msr) return std::unexpected(msr.error());
  auto current = pawnio_read_msr(*msr, kPackagePowerLimitMsr);
  if (!current) return std::unexpected(current.error());
  if (*current == journal->original_value) return remove_journal_file(platform.files, path);
  if (*current == journal->target_value) {
    if (!rules.restorable(journal->original_value, journal->target_value))
      return fail(std::string(rules.shape_refused));
    auto restored =
        restore_power_limit_register(*msr, platform.files, path, journal->original_value);
    if (!restored) return std::unexpected(restored.error());
    return {};
  }
  return fail(std::string(rules.current_value) + text::hex64_digits(*current) +
              std::string(rules.neither));
}

Result<void> recover_power_limit_probe_journal(platform::Platform& platform,
                                               const HardwareWriteGuard&) {
  auto path = power_limit_probe_journal_path(platform.environment);
  if (!path) return std::unexpected(path.error());
  return replay_register_journal(platform, *path, kPowerLimitProbeRules);
}

}  // namespace kova::tuning::power_limit
