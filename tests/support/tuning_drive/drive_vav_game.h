#pragma once
// The Vav game session and write channel steps of the tuning stand-in:
//   {"op":"vav_game_session","active_round":ActiveGameRound?,"steps":["status"|"finish"|
//    "abort"|"reset",...]}
//       a session state built holding the round (none without it), as no command can
//       make one in this build; each step runs on it in turn with this process's
//       hardware write lock → one answer per step: the status, finish or abort record,
//       null for a reset, or {"error": text}
//   {"op":"verify_vav_write_channel"} → the VavWriteChannelStatus for the machine's
//       inventory, or {"error": text} when the inventory cannot be taken
//   {"op":"record_vav_write_channel","original":C,"applied":C,"restored":C,"exact":B,
//    "baseline_started_at_unix_ms":T} → null, or {"error": text}
// Both channel steps hold the hardware write lock, as their callers do.
#include "core/result.h"
#include "json/value.h"
#include "support/tuning_drive/tuning_drive.h"

namespace kova::testing {

Result<json::Value> drive_vav_game_session(TuningDrive& drive, const json::Value& step);
Result<json::Value> drive_verify_vav_write_channel(TuningDrive& drive, const json::Value& step);
Result<json::Value> drive_record_vav_write_channel(TuningDrive& drive, const json::Value& step);

}  // namespace kova::testing
