#include "platform/sim/desktop/sim_web_view_processes.h"

#include <algorithm>

#include "platform/sim/sim_machine.h"
#include "platform/sim/placement/sim_memory_model.h"
#include "platform/sim/processes/sim_process_model.h"

namespace kova::platform::sim {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// What the Low target leaves of a child's working set, and how fast Normal brings it back.
constexpr double kLowShare = 0.35;
constexpr double kRegrowthBytesPerS = 48.0 * kMiB;

struct Role {
  const char* image_suffix;
  std::uint64_t working_set_mb;
  std::uint64_t private_mb;
  int threads;
};
constexpr Role kBrowser{"", 70, 48, 30};
constexpr Role kChildren[] = {{" --type=gpu-process", 110, 80, 14},
                              {" --type=renderer", 160, 120, 22},
                              {" --type=utility", 24, 14, 8}};
constexpr const char* kImagePath =
    "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\131.0.2903.70\\msedgewebview2.exe";

SimProcess web_view_process(std::uint32_t parent, const Role& role, std::uint64_t now) {
  SimProcess p;
  p.parent_pid = parent;
  p.exe_name = kWebViewExeName;
  p.image_path = kImagePath;
  p.creation_filetime = now;
  p.threads.resize(static_cast<std::size_t>(role.threads));
  p.threads[0].workload.load = 0.2;
  p.working_set.bytes = p.working_set.full = p.working_set.peak = role.working_set_mb * kMiB;
  p.working_set.floor = role.working_set_mb * kMiB / 4;
  p.working_set.private_bytes = role.private_mb * kMiB;
  p.working_set.since = now;
  return p;
}

bool is_web_view(const SimProcess& p) { return p.exe_name == kWebViewExeName; }

// The runtime's processes end with the program that hosted them: any left by an
// earlier run whose host is gone (or whose parent id now names a later process) end.
void end_orphaned(MachineState& s, std::uint64_t now) {
  for (bool ended = true; ended;) {
    ended = false;
    for (const SimProcess& p : s.processes) {
      if (!is_web_view(p) || !process_runs(p, now)) continue;
      const SimProcess* parent = find_running(s, p.parent_pid, now);
      if (parent && parent->creation_filetime <= p.creation_filetime) continue;
      ended = end_running_process(s, p.pid, 0, now);
      break;
    }
  }
}

}  // namespace

void SimWebViewProcesses::ensure_tree(const std::string&) {
  const std::uint32_t self = machine_.self_pid();
  if (!self) return;
  const std::uint64_t now = machine_.clock().precise_filetime();
  machine_.mutate(kProcessScopedAreas, [&](MachineState& s) {
    end_orphaned(s, now);
    for (const SimProcess& p : s.processes)
      if (is_web_view(p) && p.parent_pid == self && process_runs(p, now)) return;
    auto browser = add_process(s, web_view_process(self, kBrowser, now), now);
    if (!browser) return;
    for (const Role& role : kChildren) (void)add_process(s, web_view_process(*browser, role, now), now);
  });
}

void SimWebViewProcesses::apply_level(const std::string&, MemoryUsageTargetLevel level) {
  const std::uint32_t self = machine_.self_pid();
  if (!self) return;
  const std::uint64_t now = machine_.clock().precise_filetime();
  machine_.mutate(MachineArea::processes | MachineArea::memory, [&](MachineState& s) {
    settle_memory(s, now);
    std::uint32_t browser = 0;
    for (const SimProcess& p : s.processes)
      if (is_web_view(p) && p.parent_pid == self && process_runs(p, now)) browser = p.pid;
    if (!browser) return;
    for (SimProcess& p : s.processes) {
      if (!is_web_view(p) || p.parent_pid != browser || !process_runs(p, now)) continue;
      SimWorkingSet& ws = p.working_set;
      const std::uint64_t normal = std::max(ws.peak, ws.full);
      if (level == MemoryUsageTargetLevel::Low) {
        ws.full = static_cast<std::uint64_t>(static_cast<double>(normal) * kLowShare);
        const std::uint64_t kept = std::min(ws.bytes, ws.full);
        s.memory.standby += ws.bytes - kept;
        ws.bytes = kept;
        ws.regrowth_bytes_per_s = 0;
      } else {
        ws.full = normal;
        ws.regrowth_bytes_per_s = kRegrowthBytesPerS;
      }
      ws.since = now;
    }
  });
}

}  // namespace kova::platform::sim
