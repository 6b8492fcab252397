#include "tuning/power_limit/linkage_probe.h"

#include <cmath>

#include "core/text.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_pawnio/channel.h"
#include "tuning/power_limit/journal.h"
#include "tuning/power_limit/paths.h"
#include "tuning/power_limit/register_journal_replay.h"

namespace kova::tuning::power_limit {
namespace {

constexpr double kMinimumPl1Watts = 10;
constexpr double kMaximumPl1Watts = 1000;
constexpr std::uint64_t kPl1Field = 0x7FFF;
constexpr std::uint64_t kPl1Enable = std::uint64_t{1} << 15;
constexpr const char* kProtectedSession = "检测到游戏或反作弊会话，拒绝执行 Intel PL1 联动探针";
constexpr const char* kLoweredReadBackDiffers = "Intel PL1 联动探针写入回读不一致：0x";

// The lowered value is in force: take the readback, check the write. The caller
// restores whatever this answers.
Result<PackagePowerLimitReadback> observe_lowered(platform::Platform& p, PawnIoHandle& msr,
                                                  std::uint64_t lowered) {
  auto back = pawnio_read_msr(msr, kPackagePowerLimitMsr);
  if (!back) return std::unexpected(back.error());
  if ((*back & kPl1Field) != (lowered & kPl1Field))
    return fail(kLoweredReadBackDiffers + text::hex64_digits(*back));
  return read_power_limit_capability(p.device_io);
}

}  // namespace

Result<void> no_safe_baseline_yet(std::uint64_t) { return fail(kNoSafeBaseline); }

Result<Pl1LinkageRoundTrip> run_pl1_linkage_round_trip(const LinkageContext& context,
                                                       double target_watts) {
  platform::Platform& p = context.platform;
  if (!std::isfinite(target_watts) || target_watts < kMinimumPl1Watts ||
      target_watts > kMaximumPl1Watts)
    return fail(kPl1TargetOutOfRange);
  const HardwareWriteGuard held(context.lock.mutex);
  if (auto replayed = recover_power_limit_probe_journal(p, held); !replayed)
    return std::unexpected(replayed.error());
  if (find_protected_game_session(p.processes)) return fail(kProtectedSession);
  if (auto baseline = context.safe_baseline(kLinkageBaselineMaxAgeMs); !baseline)
    return std::unexpected(baseline.error());

  auto msr = open_pawnio_msr_session(p.device_io);
  if (!msr) return std::unexpected(msr.error());
  auto units = pawnio_read_msr(*msr, 0x606);
  if (!units) return std::unexpected(units.error());
  auto original = pawnio_read_msr(*msr, kPackagePowerLimitMsr);
  if (!original) return std::unexpected(original.error());
  if ((*original & kRegisterLockBit) != 0 || (*original & kPl1Enable) == 0)
    return fail(kPl1LockedOrDisabled);
  const double power_unit = std::ldexp(1.0, -static_cast<int>(*units & 0xF));
  const double target_units = std::round(target_watts / power_unit);
  if (target_units >= static_cast<double>(*original & kPl1Field)) return fail(kPl1NotLower);
  if (target_units < std::ceil(kMinimumPl1Watts / power_unit)) return fail(kPl1BelowFloor);
  const std::uint64_t lowered = (*original & ~kPl1Field) | static_cast<std::uint64_t>(target_units);

  auto path = power_limit_probe_journal_path(p.environment);
  if (!path) return std::unexpected(path.error());
  const IntelPowerLimitJournal journal{kJournalSchema, *original, lowered, unix_time_ms(p.clock)};
  if (auto written = write_power_limit_journal(context.writer, *path, journal); !written)
    return std::unexpected(written.error());
  Result<PackagePowerLimitReadback> observed = fail(kLoweredReadBackDiffers);
  if (auto written = pawnio_write_msr(*msr, kPackagePowerLimitMsr, lowered); !written)
    observed = std::unexpected(written.error());
  else
    observed = observe_lowered(p, *msr, lowered);
  // Whatever happened since the write, the original goes back before anything returns.
  auto restored = restore_power_limit_register(*msr, p.files, *path, *original);
  if (!restored) return std::unexpected(restored.error());
  if (!observed) return std::unexpected(observed.error());
  return Pl1LinkageRoundTrip{std::move(*observed), *restored == *original};
}

double linkage_target_watts(double initial_pl1_watts) {
  const double target = initial_pl1_watts - 1;
  if (std::isnan(target) || target < kMinimumPl1Watts) return kMinimumPl1Watts;
  return target;
}

std::string classify_linkage(double initial_pl1, double initial_pl2, double lowered_pl1,
                             double lowered_pl2) {
  // A comparison with a value that is not a number is not met.
  if (!(std::fabs(lowered_pl1 - initial_pl1) >= 0.5)) return "probe_not_applied";
  if (!(std::fabs(lowered_pl2 - initial_pl2) >= 0.5)) return "independent";
  if (std::fabs(lowered_pl2 - lowered_pl1) < 1) return "linked";
  return "ambiguous";
}

Result<PowerLimitLinkageProbe> probe_pl1_pl2_linkage(const LinkageContext& context) {
  auto first = read_power_limit_capability(context.platform.device_io);
  if (!first) return std::unexpected(first.error());
  auto trip = run_pl1_linkage_round_trip(context, linkage_target_watts(first->pl1_watts));
  if (!trip) return std::unexpected(trip.error());
  auto last = read_power_limit_capability(context.platform.device_io);
  if (!last) return std::unexpected(last.error());
  PowerLimitLinkageProbe probe;
  probe.initial_pl1_watts = first->pl1_watts;
  probe.initial_pl2_watts = first->pl2_watts;
  probe.during_lowered_pl1_watts = trip->lowered.pl1_watts;
  probe.during_lowered_pl2_watts = trip->lowered.pl2_watts;
  probe.restored_pl1_watts = last->pl1_watts;
  probe.restored_pl2_watts = last->pl2_watts;
  probe.relation = classify_linkage(first->pl1_watts, first->pl2_watts, trip->lowered.pl1_watts,
                                    trip->lowered.pl2_watts);
  probe.exact_restore = trip->exact_restore && last->raw_value == first->raw_value;
  return probe;
}

}  // namespace kova::tuning::power_limit
