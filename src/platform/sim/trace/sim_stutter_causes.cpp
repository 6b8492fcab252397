#include "platform/sim/trace/sim_stutter_causes.h"

#include <algorithm>
#include <string_view>

#include "platform/sim/presentmon/sim_presentmon_console.h"

namespace kova::platform::sim {

SimStutterCause stutter_cause(const std::string& text) {
  const std::string_view t(text);
  auto named = [&](std::string_view prefix, SimStutterCauseKind kind) -> SimStutterCause {
    if (t.size() <= prefix.size() || !t.starts_with(prefix)) return {};
    return {kind, std::string(t.substr(prefix.size()))};
  };
  if (t == "ready_wait") return {SimStutterCauseKind::ready_wait, ""};
  if (t == "gpu") return {SimStutterCauseKind::gpu, ""};
  if (t.starts_with("dpc:")) return named("dpc:", SimStutterCauseKind::dpc);
  if (t.starts_with("file_io:")) return named("file_io:", SimStutterCauseKind::file_io);
  return {};
}

std::vector<SimCausedStutter> caused_stutters(const MachineState& s, const SimCounterMap& counter,
                                              std::int64_t from_qpc, std::int64_t to_qpc) {
  std::vector<SimCausedStutter> out;
  if (to_qpc <= from_qpc) return out;
  for (const SimProcess& p : s.processes) {
    if (p.exit_filetime != 0 || !p.frames) continue;
    double longest = 0;
    for (const SimStutter& stutter : p.frames->stutters)
      if (stutter_cause(stutter.cause).kind != SimStutterCauseKind::none)
        longest = std::max(longest, stutter.ms);
    if (longest == 0) continue;
    // A stutter that began before the range ends inside it or after it.
    const double from_ms = std::max(0.0, counter.process_ms_at(p.creation_filetime, from_qpc));
    const double to_ms = counter.process_ms_at(p.creation_filetime, to_qpc) + longest;
    for (const SimPresent& present : sim_presents(*p.frames, from_ms, to_ms)) {
      if (!present.stutter) continue;
      SimStutterCause cause = stutter_cause(present.stutter->cause);
      if (cause.kind == SimStutterCauseKind::none) continue;
      const auto start = static_cast<std::int64_t>(
          counter.qpc_at(p.creation_filetime, present.at_ms - present.between_ms));
      const auto end =
          static_cast<std::int64_t>(counter.qpc_at(p.creation_filetime, present.at_ms));
      if (end <= from_qpc || start >= to_qpc) continue;
      out.push_back({p.pid, std::move(cause), start, end});
    }
  }
  std::ranges::stable_sort(out, {}, &SimCausedStutter::start_qpc);
  return out;
}

}  // namespace kova::platform::sim
