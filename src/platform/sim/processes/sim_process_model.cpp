/*
 * Holds the rules for the life of processes and threads in the machine's state: giving out ids,
 * adding, ending, looking up and forgetting. Whether something runs is worked out from its exit
 * time and the current time, so a record may stay in the processes list after its end until
 * reap_ended moves it to the ended ones. Lookups that take the current time find what runs;
 * lookups by creation time also find what has ended. Calls that add or end something reap first.
 * Pointers returned here point into the state, so they must be used before its lists change.
 */
#include "platform/sim/processes/sim_process_model.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/priorities.h"
#include "platform/sim/processes/sim_workloads.h"

namespace kova::platform::sim {
namespace {

template <class State>
auto* running_in(State& s, std::uint32_t pid, std::uint64_t now) {
  for (auto& p : s.processes)
    if (p.pid == pid && process_runs(p, now)) return &p;
  // The cast gives both returns the same type, which the deduced return type requires. decltype
  // does not evaluate front(), so an empty list does no harm.
  return static_cast<decltype(&s.processes.front())>(nullptr);
}

// Pid and creation time together make the identity, since a pid can be given out again. The
// processes list is searched before the ended ones.
template <class State>
auto* instance_in(State& s, std::uint32_t pid, std::uint64_t creation) {
  for (auto* list : {&s.processes, &s.exited_processes})
    for (auto& p : *list)
      if (p.pid == pid && p.creation_filetime == creation) return &p;
  return static_cast<decltype(&s.processes.front())>(nullptr);
}

// Processes and threads share one range of ids, so both are compared. The id of something that
// ended counts as free, even while its record is still listed.
bool id_taken(const MachineState& s, std::uint32_t id, std::uint64_t now) {
  for (const auto& p : s.processes) {
    if (!process_runs(p, now)) continue;
    if (p.pid == id) return true;
    for (const auto& t : p.threads)
      if (t.tid == id && thread_runs(p, t, now)) return true;
  }
  return false;
}

// Windows hands out process and thread ids from one table, in multiples of four.
std::uint32_t next_free_id(MachineState& s, std::uint64_t now) {
  // Brings a counter that is too low or not a multiple of four to a usable value: 10 becomes 10 /
  // 4 * 4 + 4 = 12, and 3 becomes 8 through the max.
  if (s.next_pid < 8 || s.next_pid % 4 != 0) s.next_pid = std::max<std::uint32_t>(8, s.next_pid / 4 * 4 + 4);
  while (id_taken(s, s.next_pid, now)) s.next_pid += 4;
  const std::uint32_t id = s.next_pid;
  s.next_pid += 4;
  return id;
}

// A wanted id of 0 asks for a free one. Claiming a given id does not move next_pid; the allocator
// steps over that id later because id_taken finds it.
Result<std::uint32_t> claim_id(MachineState& s, std::uint32_t wanted, std::uint64_t now) {
  if (wanted == 0) return next_free_id(s, now);
  if (wanted % 4 != 0) return fail("id " + std::to_string(wanted) + " is not a multiple of 4");
  if (id_taken(s, wanted, now)) return fail("id " + std::to_string(wanted) + " is in use");
  return wanted;
}

// Keeps the process's ended threads to a bound: the oldest give their times to the
// process's retired sum.
void fold_ended_threads(SimProcess& p, std::uint64_t now) {
  std::size_t ended = 0;
  for (const auto& t : p.threads)
    if (!thread_runs(p, t, now)) ++ended;
  for (auto it = p.threads.begin(); ended > kKeptEndedThreads && it != p.threads.end();) {
    if (thread_runs(p, *it, now)) {
      ++it;
      continue;
    }
    // The times must be read before the erase, or this thread's share of the process's CPU time
    // would be lost.
    const CpuTimes t = thread_cpu_times(p, *it, now);
    p.retired_kernel += t.kernel;
    p.retired_user += t.user;
    it = p.threads.erase(it);
    --ended;
  }
}

// Moves an ended process to the ended ones (the processes area only).
void archive(MachineState& s, SimProcess process) {
  // No thread outlasts its process: one with no exit time, or a later one, takes the process's.
  // The caller must therefore have the process's exit_filetime in place.
  for (auto& t : process.threads)
    if (t.exit_filetime == 0 || t.exit_filetime > process.exit_filetime) t.exit_filetime = process.exit_filetime;
  s.exited_processes.push_back(std::move(process));
  if (s.exited_processes.size() > kKeptEndedProcesses)
    s.exited_processes.erase(s.exited_processes.begin(),
                             s.exited_processes.end() - static_cast<std::ptrdiff_t>(kKeptEndedProcesses));
}

// What the process held while it ran: its windows and timer requests.
void release_held(MachineState& s, std::uint32_t pid) {
  std::erase_if(s.windows, [&](const SimWindow& w) { return w.pid == pid; });
  // The foreground window may have been one of those just erased, and its handle must not stay
  // behind without a window.
  if (s.foreground_window &&
      std::none_of(s.windows.begin(), s.windows.end(), [&](auto& w) { return w.handle == *s.foreground_window; }))
    s.foreground_window.reset();
  std::erase_if(s.timer.requests, [&](const SimTimerRequest& r) { return r.pid == pid; });
}

std::string priority_refused(int priority) {
  return "thread priority " + std::to_string(priority) + " refused in this class (error 87)";
}

}  // namespace

// An exit time of 0 means no end is set, and one in the future still counts as running. With an
// exit at 500 the process runs at 499 and has ended at 500.
bool process_runs(const SimProcess& process, std::uint64_t now) {
  return process.exit_filetime == 0 || now < process.exit_filetime;
}

bool thread_runs(const SimProcess& owner, const SimThread& thread, std::uint64_t now) {
  return process_runs(owner, now) && (thread.exit_filetime == 0 || now < thread.exit_filetime);
}

const SimProcess* find_running(const MachineState& s, std::uint32_t pid, std::uint64_t now) {
  return running_in(s, pid, now);
}
SimProcess* find_running(MachineState& s, std::uint32_t pid, std::uint64_t now) { return running_in(s, pid, now); }
const SimProcess* find_instance(const MachineState& s, std::uint32_t pid, std::uint64_t creation) {
  return instance_in(s, pid, creation);
}
SimProcess* find_instance(MachineState& s, std::uint32_t pid, std::uint64_t creation) {
  return instance_in(s, pid, creation);
}

ThreadPlace find_running_thread(const MachineState& s, std::uint32_t tid, std::uint64_t now) {
  for (const auto& p : s.processes) {
    if (!process_runs(p, now)) continue;
    for (const auto& t : p.threads)
      if (t.tid == tid && thread_runs(p, t, now)) return {&p, &t};
  }
  return {};
}

ThreadPlace find_thread_instance(const MachineState& s, std::uint32_t pid, std::uint64_t process_creation,
                                 std::uint32_t tid, std::uint64_t thread_creation) {
  const SimProcess* owner = find_instance(s, pid, process_creation);
  if (!owner) return {};
  for (const auto& t : owner->threads)
    if (t.tid == tid && t.creation_filetime == thread_creation) return {owner, &t};
  return {};
}

SimThread* find_thread(SimProcess& owner, std::uint32_t tid, std::uint64_t creation) {
  for (auto& t : owner.threads)
    if (t.tid == tid && t.creation_filetime == creation) return &t;
  return nullptr;
}

std::uint32_t allocate_id(MachineState& s, std::uint64_t now) { return next_free_id(s, now); }

// A wanted id that is in use or not a multiple of four is replaced by a free one without an error,
// so the caller must go on with the returned id.
std::uint32_t claim_or_allocate_id(MachineState& s, std::uint32_t wanted, std::uint64_t now) {
  if (wanted)
    if (auto claimed = claim_id(s, wanted, now)) return *claimed;
  return next_free_id(s, now);
}

void reap_ended(MachineState& s, std::uint64_t now) {
  for (auto it = s.processes.begin(); it != s.processes.end();) {
    if (process_runs(*it, now)) {
      ++it;
      continue;
    }
    SimProcess ended = std::move(*it);
    it = s.processes.erase(it);
    archive(s, std::move(ended));
  }
}

// A refused process leaves no record in the list: the priorities and the pid are checked before it
// is added, and a refused thread id takes it off again. A process given without threads gets one
// default thread.
Result<std::uint32_t> add_process(MachineState& s, SimProcess process, std::uint64_t now) {
  reap_ended(s, now);
  for (const auto& t : process.threads)
    if (!valid_thread_priority(t.priority, process.priority_class)) return fail(priority_refused(t.priority));
  auto pid = claim_id(s, process.pid, now);
  if (!pid) return pid;
  process.pid = *pid;
  if (process.creation_filetime == 0) process.creation_filetime = now;
  if (process.threads.empty()) process.threads.push_back({});
  std::vector<std::uint32_t> wanted;
  // The wanted ids are taken out of the threads first, because the process is already listed while
  // they are claimed: a running thread still carrying its wanted 12 would make id_taken report 12
  // as in use. Two running threads that want the same id still clash, since the first has it back
  // by then.
  for (auto& t : process.threads) wanted.push_back(std::exchange(t.tid, 0));
  // The process holds its id while its threads get theirs.
  s.processes.push_back(std::move(process));
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    auto tid = claim_id(s, wanted[i], now);
    if (!tid) {
      s.processes.pop_back();
      return tid;
    }
    SimProcess& added = s.processes.back();
    SimThread& t = added.threads[i];
    t.tid = *tid;
    if (t.creation_filetime == 0) t.creation_filetime = added.creation_filetime;
  }
  return *pid;
}

bool end_running_process(MachineState& s, std::uint32_t pid, std::uint32_t exit_code, std::uint64_t now) {
  reap_ended(s, now);
  const auto it = std::find_if(s.processes.begin(), s.processes.end(), [&](const SimProcess& p) {
    return p.pid == pid && process_runs(p, now);
  });
  if (it == s.processes.end()) return false;
  SimProcess ended = std::move(*it);
  s.processes.erase(it);
  // The exit time goes in before archive, which limits the threads' exit times to it. An end that
  // was set for later is replaced by the current time.
  ended.exit_filetime = now;
  ended.exit_code = exit_code;
  release_held(s, pid);
  archive(s, std::move(ended));
  return true;
}

Result<std::uint32_t> add_thread(MachineState& s, std::uint32_t pid, SimThread thread, std::uint64_t now) {
  reap_ended(s, now);
  const SimProcess* running = find_running(s, pid, now);
  if (!running) return fail("no running process " + std::to_string(pid));
  if (!valid_thread_priority(thread.priority, running->priority_class)) return fail(priority_refused(thread.priority));
  auto tid = claim_id(s, thread.tid, now);
  if (!tid) return tid;
  SimProcess* owner = find_running(s, pid, now);
  thread.tid = *tid;
  // A thread cannot start before its process: with an owner created at 500 and the current time at
  // 400, the thread gets 500. Clearing the exit time below makes it start as running whatever the
  // caller passed.
  thread.creation_filetime = std::max(now, owner->creation_filetime);
  thread.exit_filetime = 0;
  owner->threads.push_back(std::move(thread));
  return *tid;
}

bool end_thread(MachineState& s, std::uint32_t tid, std::uint64_t now) {
  reap_ended(s, now);
  for (auto& p : s.processes) {
    for (auto& t : p.threads) {
      if (t.tid != tid || !thread_runs(p, t, now)) continue;
      t.exit_filetime = now;
      // Folding may erase threads, possibly this one, so neither t nor the loops can be used after
      // it. The process itself stays running even when its last thread ended.
      fold_ended_threads(p, now);
      return true;
    }
  }
  return false;
}

bool valid_priority_class(std::uint32_t c) {
  using namespace priority;
  return c == kNormalClass || c == kIdleClass || c == kHighClass || c == kRealtimeClass ||
         c == kBelowNormalClass || c == kAboveNormalClass;
}

// The values -2 to 2, -15 and 15 hold in each class, and -7 to 6 only in realtime: 5 passes only
// there, and 7 passes nowhere.
bool valid_thread_priority(int value, std::uint32_t priority_class) {
  if ((value >= -2 && value <= 2) || value == -15 || value == 15) return true;
  return priority_class == priority::kRealtimeClass && value >= -7 && value <= 6;
}

// Idle and time-critical threads get fixed levels at the ends of the range, whatever the class's
// base. Other priorities are added to the base: high with 2 gives 13 + 2 = 15, and realtime with
// -7 gives 24 - 7 = 17. A class without a case counts as normal, base 8. The thread priority is
// not checked here, so pass one that valid_thread_priority accepts.
std::int32_t base_priority_level(std::uint32_t priority_class, int thread_priority) {
  using namespace priority;
  const bool realtime = priority_class == kRealtimeClass;
  if (thread_priority == kThreadIdle) return realtime ? 16 : 1;
  if (thread_priority == kThreadTimeCritical) return realtime ? 31 : 15;
  std::int32_t base = 8;
  switch (priority_class) {
    case kIdleClass: base = 4; break;
    case kBelowNormalClass: base = 6; break;
    case kAboveNormalClass: base = 10; break;
    case kHighClass: base = 13; break;
    case kRealtimeClass: base = 24; break;
    default: break;
  }
  return base + thread_priority;
}

}  // namespace kova::platform::sim
