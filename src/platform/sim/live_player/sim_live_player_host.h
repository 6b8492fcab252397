#pragma once
// The live-player component's host as a program of the simulated machine: started for
// a "ZoroRarudiVare.exe" whose image names the program "live_player_host", it runs as
// a real process that talks JSON lines over its standard streams. It needs the
// switches "--host-channel" and "--account-authorization-stdin" (else exit 2), reports
// {"type":"state","ready":true,"embedded":...} after its start-up time, answers
// "close" with {"type":"closing"} and exit 0, and leaves at the end of its input.
// Its image's "behaviour" resource (an object) makes it misbehave:
//   "ready_ms": n          start-up time in ms (default 0)
//   "error": text          reports {"type":"state","ready":false,"error":text} instead
//   "never_ready": true    reports nothing
//   "exit_code": n         leaves with n at the end of its start-up instead of reporting
//   "ignore_eof": s        stays s seconds after the end of its input, then exit 0
//   "close_cancelled": true answers "close" with "closing", then "close_cancelled", and stays
//   "long_line": n         after "ready", a JSON object line of exactly n bytes with its LF
//   "long_line_feed": false that line is n bytes without an LF (the host's output then
//                          ends with it once the host leaves)
//   "non_object": true     after "ready", the lines "[1,2]" and "7"
//   "lines": [text]        after "ready", these texts written as they stand
// Every host appends what it was given to the machine's host log
// (`read_live_player_host_log`): its arguments, then each line it received.
#include <string>
#include <vector>

#include "json/value.h"

namespace kova::platform::sim {

inline constexpr const char* kLivePlayerHostProgram = "live_player_host";
inline constexpr const char* kSimLivePlayerHostBinary = "kova-sim-live-player-host";

// The host's main: its exit code.
int run_sim_live_player_host(const std::vector<std::string>& args);

// The log of every host started on the machine under `root`, oldest first: one
// object per host, {"pid", "args": [...], "received": [line...]}.
json::Value read_live_player_host_log(const std::string& root);

}  // namespace kova::platform::sim
