#pragma once
// The Intel register journal steps of the tuning stand-in, each under the process's
// hardware write lock as the start-up recovery takes it:
//   {"op":"recover_vav_game_session"}          → null, or {"error": text}
//   {"op":"replay_vav_journals"}               → null, or {"error": text}
//   {"op":"recover_power_limit_probe_journal"} → null, or {"error": text}
//   {"op":"vav_transaction","journal":"write_probe"|"candidate","code":C,
//    "hold_seconds":S,"stop_after_ms":M?,"during_hold":REQUEST?,"drop":B?,
//    "die_during_hold":B?}
//       as a Vav caller does it: takes the lock, replays the Vav journals, reads MSR
//       0x610, puts the 7-bit code C into the Vav2 field (clearing bit 63), spawns the
//       restore owner with an S-second hold; while it holds, applies REQUEST through
//       the machine control, then ends the process with code 86 as a kill would
//       (die_during_hold), lets the handle go (drop: answers null once the owner
//       restored), or sleeps M ms (without M: until the owner's deadline) on the
//       machine clock and joins
//       → the VavTransactionOutcome, or {"error": text}
//   {"op":"restore_pl1_original"} / {"op":"restore_pl2_original"}
//       → {"message": text}, or {"error": text} (the restore takes the lock itself)
//   {"op":"voltage_cancel_status"} → the answer's text
//   {"op":"read_power_limit_capability"} → the PackagePowerLimitReadback, or {"error"}
//   {"op":"probe_pl1_pl2_linkage","safe_baseline":"pass"|"none","die_while_lowered":B?}
//       with a safe baseline check that passes or finds none (the production one);
//       die_while_lowered ends the process with code 86 at the read-back of the lowered
//       PL1 (the probe journal in place) → the PowerLimitLinkageProbe, or {"error"}
#include "core/result.h"
#include "json/value.h"
#include "support/tuning_drive/tuning_drive.h"

namespace kova::testing {

Result<json::Value> drive_recover_vav_game_session(TuningDrive& drive, const json::Value& step);
Result<json::Value> drive_replay_vav_journals(TuningDrive& drive, const json::Value& step);
Result<json::Value> drive_recover_power_limit_probe_journal(TuningDrive& drive,
                                                            const json::Value& step);
Result<json::Value> drive_vav_transaction(TuningDrive& drive, const json::Value& step);
Result<json::Value> drive_restore_pl1_original(TuningDrive& drive, const json::Value& step);
Result<json::Value> drive_restore_pl2_original(TuningDrive& drive, const json::Value& step);
Result<json::Value> drive_voltage_cancel_status(TuningDrive& drive, const json::Value& step);
Result<json::Value> drive_read_power_limit_capability(TuningDrive& drive, const json::Value& step);
Result<json::Value> drive_probe_pl1_pl2_linkage(TuningDrive& drive, const json::Value& step);

}  // namespace kova::testing
