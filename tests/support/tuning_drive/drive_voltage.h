#pragma once
// The voltage journal steps of the tuning stand-in:
//   {"op":"voltage_journal_pending"}  → true or false
//   {"op":"recover_voltage_journal"}  → null, or {"error": text}
//   {"op":"read_voltage_offsets"}     → the offsets read, or {"error": text}
//   {"op":"voltage_transaction","journal":J,"hold_seconds":S,"stop_after_ms":M?,
//    "cancel":B?,"during_hold":REQUEST?,"sampler":"pass"|"hot"|"none"}
//       as a voltage caller does it, past the write refusal that holds on every
//       simulated machine: takes the lock, builds the journal (J 5, 10 or 15: that
//       many steps below the offsets read now, for this machine and backend; or J a
//       whole journal, taken as it is), sets the cancel flag first (cancel), starts
//       the restore owner on the mailbox processor with an S-second hold and a
//       sampler at 60 °C (pass), at 60 °C once and then 96 °C (hot) or the
//       production one (none); while it holds, applies REQUEST through the machine
//       control, then moves the machine clock M ms (without M: to the deadline, and
//       lets the owner end by itself) a 250 ms slice at a time, never while the owner
//       restores (its busy wait runs on that clock), and finishes
//       → {"completed": bool, "journal_pending": bool}, or
//         {"error": text, "journal_pending": bool}
#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"
#include "support/tuning_drive/tuning_drive.h"

namespace kova::testing {

Result<json::Value> drive_voltage_journal_pending(platform::Platform& platform,
                                                  const json::Value& step);
Result<json::Value> drive_recover_voltage_journal(platform::Platform& platform,
                                                  const json::Value& step);
Result<json::Value> drive_read_voltage_offsets(platform::Platform& platform,
                                               const json::Value& step);
Result<json::Value> drive_voltage_transaction(TuningDrive& drive, const json::Value& step);

}  // namespace kova::testing
