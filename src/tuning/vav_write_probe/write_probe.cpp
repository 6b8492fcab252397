#include "tuning/vav_write_probe/write_probe.h"

#include <chrono>

#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_vav_transaction/vav_journals.h"
#include "tuning/intel_vav_transaction/vav_restore_owner.h"
#include "tuning/intel_vav_transaction/write_channel.h"
#include "tuning/platform_inventory.h"
#include "tuning/power_limit/power_limit_readback.h"
#include "tuning/vav_candidate/reference_attempts.h"
#include "tuning/vav_candidate/vav_registers.h"
#include "tuning/vav_load_calibration/load_calibration.h"
#include "tuning/vav_quality_report/quality_report.h"

namespace kova::tuning::vav {

std::optional<std::uint8_t> vav_write_probe_target(std::uint8_t original_code) {
  const std::uint8_t code = original_code & 0x7F;
  if (code == 0) return std::nullopt;
  // One code down, as a plain 7-bit number: at the bottom of an exponent that means
  // the top of the one below it. Only code 1 has no neighbour below that is a code.
  if (code == 1) return std::uint8_t{2};
  return static_cast<std::uint8_t>(code - 1);
}

Result<VavWriteProbeResult> probe_vav_write(const VavWorkContext& context) {
  platform::Platform& p = context.platform;
  const HardwareWriteGuard held(context.lock.mutex);
  if (auto replayed = replay_vav_journals(p, held); !replayed)
    return std::unexpected(replayed.error());
  if (find_protected_game_session(p.processes)) return fail(kWriteProbeProtectedGame);
  auto baseline = context.safe_baseline(kWriteProbeBaselineMaxAgeMs);
  if (!baseline) return std::unexpected(baseline.error());
  const auto quality = load_recent_vav_quality_report(p);
  if (!quality || !quality->passed) return fail(kWriteProbeNoQualityReport);
  auto inventory = collect_platform_baseline(p);
  if (!inventory) return std::unexpected(inventory.error());
  const auto attempts = load_reference_baseline_attempts(p, *inventory);
  if (!attempts) return std::unexpected(attempts.error());
  if (auto calibration = vav_load_calibration(context.writer, p, *baseline, *attempts, *inventory);
      !calibration)
    return std::unexpected(calibration.error());

  auto registers = read_vav_registers(p.device_io);
  if (!registers) return std::unexpected(registers.error());
  const std::uint64_t original = registers->power_limit;
  if (register_locked(original)) return fail(kWriteProbeLocked);
  if (!pl2_enabled(original)) return fail(kWriteProbePl2Disabled);
  const std::uint8_t original_code = vav2_code(original);
  const auto target_code = vav_write_probe_target(original_code);
  if (!target_code) return fail(kWriteProbeNoCode);
  auto journal = hardware_tuning_file_path(p.environment, kVavWriteProbeJournalFile);
  if (!journal) return std::unexpected(journal.error());

  auto owner = spawn_vav_restore_owner({p, context.writer}, *journal, original,
                                       with_vav2_code(original, *target_code),
                                       kWriteProbeHoldSeconds);
  if (!owner) return std::unexpected(owner.error());
  if (context.during_hold) context.during_hold();
  p.clock.sleep_for(std::chrono::seconds(kWriteProbeHoldSeconds));
  auto outcome = join_vav_restore_owner(std::move(*owner));
  if (!outcome) return std::unexpected(outcome.error());

  const double unit = registers->time_unit_seconds;
  const std::uint8_t restored_code = vav2_code(outcome->restored_value);
  VavWriteProbeResult result;
  result.original_seconds = power_limit::vav_window_seconds(original_code, unit);
  result.target_seconds = power_limit::vav_window_seconds(*target_code, unit);
  result.restored_seconds = power_limit::vav_window_seconds(restored_code, unit);
  result.reference_peak_temperature_c = baseline->peak_temperature_c.value_or(0);
  result.original_encoded = original_code;
  result.target_encoded = *target_code;
  result.applied_encoded = *target_code;
  result.restored_encoded = restored_code;
  result.exact_restore = outcome->restored_value == original;
  const VavProbeRoundTrip round_trip{result.original_encoded, result.applied_encoded,
                                     result.restored_encoded, result.exact_restore};
  if (auto recorded = record_vav_write_channel(p, context.writer, round_trip,
                                               baseline->started_at_unix_ms, *inventory);
      !recorded)
    return std::unexpected(recorded.error());
  return result;
}

}  // namespace kova::tuning::vav
