#include "tuning/intel_vav_game_session/original_restore.h"

#include <string>

#include "core/text.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_pawnio/channel.h"
#include "tuning/intel_vav_game_session/rounds_document.h"
#include "tuning/intel_vav_transaction/vav_journals.h"
#include "tuning/power_limit/journal.h"
#include "tuning/power_limit/register_journal_replay.h"

namespace kova::tuning::vav {
namespace {

using power_limit::kPackagePowerLimitMsr;

Result<void> settle_register(const VavGameContext& context, PawnIoHandle& msr,
                             const std::string& journal, std::uint64_t original,
                             std::uint64_t target) {
  auto current = pawnio_read_msr(msr, kPackagePowerLimitMsr);
  if (!current) return std::unexpected(current.error());
  if (*current == target && target != original) {
    // An elevated write of values held in memory goes only where a Vav2 change could
    // have gone.
    if (!vav2_restorable(original, target)) return fail(kRoundBeyondVav2);
    auto restored =
        power_limit::restore_power_limit_register(msr, context.platform.files, journal, original);
    if (!restored) return std::unexpected(restored.error());
    return {};
  }
  if (*current == original) return power_limit::remove_journal_file(context.platform.files, journal);
  return fail(kGameSessionValue + text::hex64_digits(*current) + kNeitherOriginalNorCandidate);
}

}  // namespace

Result<bool> restore_vav_game_original(const VavGameContext& context, std::uint64_t original_value,
                                       std::uint64_t target_value) {
  const HardwareWriteGuard held(context.hardware_write_lock.mutex);
  platform::Platform& p = context.platform;
  if (find_protected_game_session(p.processes)) return fail(kProtectedSessionRefusesRestore);
  auto paths = vav_game_validation_paths(p.environment);
  if (!paths) return std::unexpected(paths.error());
  auto msr = open_pawnio_msr_session(p.device_io);
  if (!msr) return std::unexpected(msr.error());
  if (auto settled = settle_register(context, *msr, paths->recovery_journal, original_value, target_value);
      !settled)
    return std::unexpected(settled.error());
  auto after = pawnio_read_msr(*msr, kPackagePowerLimitMsr);
  if (!after) return std::unexpected(after.error());
  return *after == original_value;
}

}  // namespace kova::tuning::vav
