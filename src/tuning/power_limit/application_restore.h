#pragma once
// What is left of the PL1 and PL2 applications while hardware tuning is paused: the
// user's restore of an applied limit, and the start-up reconcile that brings an
// application record into a state that is safe to keep. Both work only from the
// application records and the power-limit probe journal; MSR 0x610 is only ever
// written with a record's `original_raw`, and only while it holds exactly
// `applied_raw`.
//
// An application record is outside input: before `original_raw` is written, it must
// differ from `applied_raw` only in the record's limit field (PL1 bits 14:0, PL2 bits
// 46:32), with its lock bit (63) clear and that limit's enable bit (15 or 47) set.
// Otherwise nothing is written and the record stays.
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/platform.h"
#include "tuning/hardware_write_lock.h"

namespace kova::tuning::power_limit {

// A line for the error output (the start-up recovery's standard error).
using NoticeLine = std::function<void(std::string_view)>;

// The restores behind the recovery banner. The record is loaded first (none, or not
// active: "当前没有可恢复的 Intel PL1 应用值", no lock taken); then, under the lock, the
// probe journal is replayed and the register read: at the original the record is
// deleted without a write; at the applied value the original is written, read back
// and the record deleted ("Intel PL1 已恢复原值 125.00 W"); any other value is refused.
// They do not look for protected games.
Result<std::string> restore_pl1_original(platform::Platform& platform, HardwareWriteLock& lock);
Result<std::string> restore_pl2_original(platform::Platform& platform, HardwareWriteLock& lock);

// Start-up reconcile of the PL1 record; takes the lock itself after loading it. An
// active record stays (a leftover probe journal goes when the register holds either of
// its values, else the conflict is the failure); an interrupted one ("pending") is
// undone after the probe journal's replay; any other inactive record is deleted. A
// record file that does not load is reported on `notice`, stays, and counts as none.
Result<void> recover_pl1_application(platform::Platform& platform, HardwareWriteLock& lock,
                                     const NoticeLine& notice);
// The same for PL2 under the caller's lock, without the probe journal (its own step
// follows); the PL2 application journal goes with a record the register holds the
// original of.
Result<void> recover_pl2_application(platform::Platform& platform, const HardwareWriteGuard& held,
                                     const NoticeLine& notice);

}  // namespace kova::tuning::power_limit
