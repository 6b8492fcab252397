#pragma once
// The machine's replay format for kernel traces (".kevt"): JSON lines. The first line
// is the header {"kevt": 1, "frequency": ticks per second, "events_lost": n,
// "game": "Game.exe"}; every further line is one event:
//   {"t": ticks after the session start, "class": "image" | "thread" | "fileio" |
//    "perfinfo" | a provider GUID, "opcode", "version" (2), "flags" (0),
//    "pid", "tid" (a number, "self", "game", "game#N"), then the fields:}
//   perfinfo: "elapsed" (ticks the routine ran; its start tick is the stamp minus
//             this, so a negative value starts after the stamp), "routine"
//   image:    "base", "size", "name" (UTF-8, written as UTF-16 at byte 56)
//   thread:   opcodes 1-4 "process", "thread"; 36 "new", "old", "old_state";
//             50 "thread", "adjust"
//   fileio:   "thread" (the issuing thread in the payload), "size"; the layout
//             follows "version" and the 32-bit header flag 0x20 in "flags"
//   any:      "hex": the user data as hexadecimal, in place of the fields.
// Addresses may be given as "0x..." text. "self" is the process consuming the
// trace, "game" the game's process (the header's executable, else the first
// process presenting frames) and "game#N" its N-th thread ("game" as a thread: the
// first).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/sim/machine/machine_state.h"
#include "platform/sim/trace/sim_trace_events.h"

namespace kova::platform::sim {

struct ReplayHeader {
  std::int64_t frequency = 0;
  std::uint32_t events_lost = 0;
  std::string game;
};

Result<ReplayHeader> read_replay_header(std::string_view text);

// The events in stamp order (ties in file order), stamped on the machine's counter.
Result<std::vector<SimTraceEvent>> decode_replay(std::string_view text, const MachineState& machine,
                                                 std::uint32_t self_pid, std::int64_t start_qpc);

}  // namespace kova::platform::sim
