#pragma once
// A recorded calibration session replayed offline: the session is started from the
// recorded configuration, each event is applied in order, and after every event the
// session is written as a checkpoint, read back and restored, so a replay also proves
// the checkpoint form end to end. Reached from "--hardware-session-replay IN OUT".
#include <cstddef>
#include <string>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tuning/session_records.h"

namespace kova::tuning {

// Bounds on what one replay takes on.
inline constexpr std::size_t kSessionReplayMaxInputBytes = 64u * 1024u * 1024u;
inline constexpr std::size_t kSessionReplayMaxEvents = 7200;

// The input file's bytes as a replay input, bounds included; the messages carry the
// mode's read or parse prefix.
Result<SessionReplayInput> read_session_replay_input(std::string_view text);

// The report of the session the events leave; the first refusal ends the replay.
Result<SessionReport> replay_calibration_session(SessionReplayInput input, platform::Clock& clock);

// Nothing, or the message of the error record; no file but the report is written.
Result<void> run_hardware_session_replay(platform::FileSystem& files, platform::Clock& clock,
                                         const std::string& input_path,
                                         const std::string& output_path);

}  // namespace kova::tuning
