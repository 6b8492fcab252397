#pragma once
// Whether the firmware moves PL2 when PL1 changes: PL1 is lowered by 1 W for a moment
// through a journalled round trip (restored exactly before it returns), PL2 is
// watched meanwhile, and the relation of the two limits is classified. PL2 is never
// written. No command reaches it in this build (its action is paused).
#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"
#include "json/record.h"
#include "platform/platform.h"
#include "storage/atomic_writer.h"
#include "tuning/hardware_write_lock.h"
#include "tuning/power_limit/power_limit_readback.h"

namespace kova::tuning::power_limit {

inline constexpr const char* kLinkageCapability = "intel_package_power_limit_pl1_pl2_linkage_probe";
inline constexpr const char* kLinkageDetail = "仅临时降低已验证的 PL1 并观察 PL2；未写入 PL2";
inline constexpr const char* kPl1TargetOutOfRange = "Intel PL1 候选必须是 10..1000 W 的有限数值";
inline constexpr const char* kPl1LockedOrDisabled = "Intel PL1 当前被锁定或未启用，保持只读";
inline constexpr const char* kPl1NotLower = "候选 PL1 必须低于当前值，拒绝增加或重复写入";
inline constexpr const char* kPl1BelowFloor = "候选 PL1 低于 10 W 安全下限";
inline constexpr const char* kNoSafeBaseline = "尚无通过的安全基线";
inline constexpr std::uint64_t kLinkageBaselineMaxAgeMs = 30 * 60 * 1000;

// Whether a valid latest safe baseline no older than `max_age_ms` exists; its message
// otherwise. The baseline store is not built yet, so the production check refuses.
using SafeBaselineCheck = std::function<Result<void>(std::uint64_t max_age_ms)>;
Result<void> no_safe_baseline_yet(std::uint64_t max_age_ms);

struct PowerLimitLinkageProbe {
  std::string capability = kLinkageCapability;
  double initial_pl1_watts = 0;
  double initial_pl2_watts = 0;
  double during_lowered_pl1_watts = 0;
  double during_lowered_pl2_watts = 0;
  double restored_pl1_watts = 0;
  double restored_pl2_watts = 0;
  std::string relation;
  bool exact_restore = false;
  std::string detail = kLinkageDetail;

  static auto json_record() {
    using namespace kova::json;
    using P = PowerLimitLinkageProbe;
    return record<P>("PowerLimitLinkageProbe", field("capability", &P::capability),
                     field("initial_pl1_watts", &P::initial_pl1_watts),
                     field("initial_pl2_watts", &P::initial_pl2_watts),
                     field("during_lowered_pl1_watts", &P::during_lowered_pl1_watts),
                     field("during_lowered_pl2_watts", &P::during_lowered_pl2_watts),
                     field("restored_pl1_watts", &P::restored_pl1_watts),
                     field("restored_pl2_watts", &P::restored_pl2_watts),
                     field("relation", &P::relation), field("exact_restore", &P::exact_restore),
                     field("detail", &P::detail));
  }
};

// What the PL1 round trip hands back: the readback taken while PL1 was lowered, and
// whether the register read the original 64-bit value after the restore.
struct Pl1LinkageRoundTrip {
  PackagePowerLimitReadback lowered;
  bool exact_restore = false;
};

// The processes the round trip runs with.
struct LinkageContext {
  platform::Platform& platform;
  storage::AtomicWriter& writer;
  HardwareWriteLock& lock;
  SafeBaselineCheck safe_baseline;
};

// Lowers PL1 to `target_watts` (10..1000 W, below the current PL1, not below the 10 W
// floor) under the hardware write lock after replaying a left-behind probe journal,
// journals the change first, reads the PL1 field back, takes a readback, and always
// puts the original 64-bit value back with read-back before returning; the journal
// goes only after an exact restore. Refused while a protected game runs, without a
// safe baseline, and while PL1 is locked or disabled.
Result<Pl1LinkageRoundTrip> run_pl1_linkage_round_trip(const LinkageContext& context,
                                                       double target_watts);

// The lowered target: 1 W below `initial_pl1_watts`, at least 10 W (10 W when not a
// number).
double linkage_target_watts(double initial_pl1_watts);
// "probe_not_applied", "independent", "linked" or "ambiguous" (see the .cpp).
std::string classify_linkage(double initial_pl1, double initial_pl2, double lowered_pl1,
                             double lowered_pl2);

Result<PowerLimitLinkageProbe> probe_pl1_pl2_linkage(const LinkageContext& context);

}  // namespace kova::tuning::power_limit
