/*
 * Keeps the machine's memory accounting: working sets grow as time passes, trims push pages to the
 * modified and standby lists, and purges move those lists on. Functions taking a const state
 * compute figures for a given moment without storing them. Those that change the state call
 * settle_memory first, so that growth up to now is booked under the old figures before they are
 * altered.
 */
#include "platform/sim/placement/sim_memory_model.h"

#include <algorithm>
#include <cmath>

#include "platform/sim/processes/sim_process_model.h"

namespace kova::platform::sim {
namespace {

std::uint64_t regrown(const SimWorkingSet& ws, std::uint64_t now) { return working_set_now(ws, now) - ws.bytes; }

}  // namespace

// Grows linearly in whole pages up to full. At 10,000 bytes per second, one second (10,000,000
// ticks) gives 2.44 pages, so 2 pages or 8192 bytes are added. A time at or before since adds
// nothing, which also keeps the unsigned difference from wrapping.
std::uint64_t working_set_now(const SimWorkingSet& ws, std::uint64_t now) {
  if (ws.bytes >= ws.full || ws.regrowth_bytes_per_s <= 0 || now <= ws.since) return ws.bytes;
  const double grown = ws.regrowth_bytes_per_s * static_cast<double>(now - ws.since) / kFiletimePerSecond;
  const std::uint64_t pages = static_cast<std::uint64_t>(std::floor(grown / kPageSize));
  return std::min(ws.full, ws.bytes + pages * kPageSize);
}

std::uint64_t page_faults_now(const SimWorkingSet& ws, std::uint64_t now) {
  return ws.page_faults + regrown(ws, now) / kPageSize;
}

SimMemory memory_now(const MachineState& s, std::uint64_t now) {
  SimMemory m = s.memory;
  std::uint64_t grown = 0;
  for (const SimProcess& p : s.processes)
    if (process_runs(p, now)) grown += regrown(p.working_set, now);
  // Free memory stops at zero when more has regrown than was free.
  m.free -= std::min(m.free, grown);
  return m;
}

std::uint64_t available_physical(const SimMemory& m) { return m.free + m.standby + m.standby_low_priority; }

std::uint64_t commit_total(const MachineState& s) {
  std::uint64_t total = s.memory.system_commit;
  for (const SimProcess& p : s.processes) total += p.working_set.private_bytes;
  return total;
}

std::uint64_t commit_limit(const SimMemory& m) { return m.total_physical + m.page_file; }

void settle_memory(MachineState& s, std::uint64_t now) {
  // This must precede the loop: it takes the regrowth out of free memory, and the loop resets the
  // figures that regrowth is computed from.
  s.memory = memory_now(s, now);
  for (SimProcess& p : s.processes) {
    if (!process_runs(p, now)) continue;
    SimWorkingSet& ws = p.working_set;
    // Faults are computed from the old bytes and since, so they come before both are overwritten;
    // afterwards the regrowth would read as zero and its faults would be lost.
    ws.page_faults = page_faults_now(ws, now);
    ws.bytes = working_set_now(ws, now);
    ws.peak = std::max(ws.peak, ws.bytes);
    ws.since = now;
  }
}

void trim_working_set(MachineState& s, SimProcess& process, std::uint64_t now) {
  settle_memory(s, now);
  SimWorkingSet& ws = process.working_set;
  std::uint64_t floor = ws.floor;
  if (!ws.scripted_trims.empty()) {
    // A scripted size replaces the floor for one trim and is used up, so later trims take the next
    // entry or fall back to the floor.
    floor = ws.scripted_trims.front();
    ws.scripted_trims.erase(ws.scripted_trims.begin());
    if (floor > ws.bytes) {
      // A scripted set above the current one: the process grew in between.
      s.memory.free -= std::min(s.memory.free, floor - ws.bytes);
      ws.bytes = floor;
      return;
    }
  }
  if (ws.bytes <= floor) return;
  const std::uint64_t moved = ws.bytes - floor;
  // The clamp keeps dirty within moved, so the subtraction below cannot wrap. Trimming 100 pages
  // to a floor of 20 with a dirty share of 0.25 puts 20 pages on modified and 60 on standby; only
  // the latter count as available.
  const auto dirty = static_cast<std::uint64_t>(static_cast<double>(moved) * std::clamp(s.memory.dirty_share, 0.0, 1.0));
  s.memory.modified += dirty;
  s.memory.standby += moved - dirty;
  ws.bytes = floor;
}

void purge_list(MachineState& s, MemoryList list, std::uint64_t now) {
  settle_memory(s, now);
  SimMemory& m = s.memory;
  switch (list) {
    case MemoryList::standby:
      // Purging standby empties the low-priority list as well, while the case below leaves normal
      // standby alone. Available memory stays the same either way, since it already includes both
      // lists.
      m.free += m.standby + m.standby_low_priority;
      m.standby = m.standby_low_priority = 0;
      break;
    case MemoryList::low_priority_standby:
      m.free += m.standby_low_priority;
      m.standby_low_priority = 0;
      break;
    case MemoryList::modified:
      // Modified pages do not count as available, so this move raises available memory.
      m.standby += m.modified;
      m.modified = 0;
      break;
  }
}

void flush_file_cache(MachineState& s, std::uint64_t now) {
  settle_memory(s, now);
  s.memory.standby += s.memory.file_cache;
  s.memory.file_cache = 0;
}

}  // namespace kova::platform::sim
