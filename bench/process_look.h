#pragma once
// One look at every process, as a governor tick takes it: a process snapshot, a thread
// snapshot walked to its end, and GetProcessTimes on each process (open, read, close).
// False when a snapshot could not be taken.
#include <cstddef>

#include "platform/processes.h"

namespace kova::bench {

inline bool look_at_every_process(platform::Processes& procs, std::size_t& seen) {
  auto processes = procs.snapshot();
  auto snap = procs.create_thread_snapshot();
  if (!processes || !snap) return false;
  for (auto e = procs.first_thread(*snap); e; e = procs.next_thread(*snap)) ++seen;
  (void)procs.close_handle(*snap);
  for (const auto& p : *processes) {
    auto h = procs.open_process(p.process_id, platform::kProcessQueryLimitedInformation);
    if (!h) continue;
    if (auto times = procs.process_times(*h)) seen += times->user != 0;
    (void)procs.close_handle(*h);
  }
  seen += processes->size();
  return true;
}

}  // namespace kova::bench
