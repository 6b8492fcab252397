/*
 * Keeps the state of one simulated machine and lets the running program live on it as a process.
 * Reads go through current_locked and writes through change_locked, both on a replica that is
 * either purely in memory or opened over a shared store at first need. On a shared machine, those
 * two also clear out entries of program processes that have ended. The program gets its own entry
 * lazily, the first time something asks for it, and loses it in end_process. Methods ending in
 * _locked expect mutex_ to be held already.
 */
#include "platform/sim/sim_machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/sim/machine/machine_replica.h"
#include "platform/sim/machine/machine_store.h"
#include "platform/sim/machine/process_liveness.h"
#include "platform/sim/processes/sim_process_model.h"

namespace kova::platform::sim {
namespace {

// A machine that cannot keep its state is a broken simulator, not a failure the
// program could meet on a real PC: it stops at once and says why.
[[noreturn]] void machine_failed(const Error& error) {
  std::fprintf(stderr, "kova: %s\n", error.message.c_str());
  std::abort();
}

template <class T>
T checked(Result<T> result) {
  if (!result) machine_failed(result.error());
  return std::move(*result);
}

SimProcess* entry_of(MachineState& s, std::uint32_t pid) {
  for (auto& p : s.processes)
    if (p.pid == pid) return &p;
  return nullptr;
}

// The copy of the program's image path; nullopt when there is none to read.
std::optional<std::string> read_kept_image(const std::string& path) {
  // O_NOFOLLOW makes a symbolic link at this path fail to open, which then counts as no copy.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[512];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  // A read error drops the text gathered so far, so a cut-off path is not taken for the image.
  if (got < 0) return std::nullopt;
  return text;
}

// Written beside and renamed over the copy, so a reader sees the whole path or none.
void keep_image(const std::string& path, std::string_view image) {
  // The process id in the name keeps two processes that write the copy at once out of each other's
  // file.
  const std::string written = path + ".new-" + std::to_string(::getpid());
  const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool whole = ::write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
  ::close(fd);
  // A short write counts as a failure too. Failing here is silent because the copy only saves a
  // look at the store: program_image_locked falls back to the state when there is none.
  if (!whole || std::rename(written.c_str(), path.c_str()) != 0) ::unlink(written.c_str());
}

// The running boot begins when the machine first starts.
MachineState started(MachineState state, Clock& clock) {
  // A count of 0 marks a machine that never started; it becomes boot 1 at the current time. A
  // state that already has a count keeps its boot time.
  if (state.boot.count == 0) state.boot = {clock.unix_ms(), 1};
  return state;
}

// The logs a service keeps for clients among `ended`: the service closes a client's
// session once its connection drops, and its logs end unwritten. A session a process
// started itself outlives it, as ETW's do.
void end_client_logs(MachineState& s, const std::vector<std::uint32_t>& ended) {
  std::erase_if(s.traces.sessions, [&](const SimTraceSession& x) {
    return x.client_pid != 0 && std::ranges::find(ended, x.client_pid) != ended.end();
  });
}

}  // namespace

// Takes the process's windows and timer requests along with its entry. The foreground window is
// cleared whenever its handle matches no remaining window, whoever owned it. The result tells only
// whether an entry was removed.
bool remove_process(MachineState& s, std::uint32_t pid) {
  const auto before = s.processes.size();
  std::erase_if(s.processes, [&](const SimProcess& p) { return p.pid == pid; });
  std::erase_if(s.windows, [&](const SimWindow& w) { return w.pid == pid; });
  if (s.foreground_window &&
      std::none_of(s.windows.begin(), s.windows.end(), [&](auto& w) { return w.handle == *s.foreground_window; }))
    s.foreground_window.reset();
  std::erase_if(s.timer.requests, [&](const SimTimerRequest& r) { return r.pid == pid; });
  return s.processes.size() != before;
}

SimMachine::SimMachine(MachineState in_memory, Clock& clock, FaultPlan& faults)
    : replica_(std::make_unique<MachineReplica>(started(std::move(in_memory), clock))),
      clock_(clock),
      faults_(faults) {}

SimMachine::SimMachine(SharedMachine shared, Clock& clock, FaultPlan& faults)
    : shared_(std::move(shared)), clock_(clock), faults_(faults) {}

SimMachine::~SimMachine() { end_process(); }

Result<void> SimMachine::open_store() {
  std::lock_guard lock(mutex_);
  return open_store_locked();
}

// Does nothing once a replica exists, which is the case from construction for an in-memory
// machine. It is const because reads open the store too. replica_ is set last, so after a failure
// the next call tries again from the start.
Result<void> SimMachine::open_store_locked() const {
  if (replica_) return {};
  std::optional<std::string> seeded_image;
  // Run by the store when it needs initial rows. seeded_image stays empty if opening did not call
  // it, and then the existing copy of the image path is left alone.
  const auto seed_rows = [&]() -> Result<std::vector<StoredRow>> {
    auto seed = shared_->seed();
    if (!seed) return fail(seed.error());
    seeded_image = seed->program.image_path;
    return rows_of_state(started(std::move(*seed), clock_));
  };
  auto store = MachineStore::open(shared_->store_path, seed_rows);
  if (!store) return fail(store.error());
  // A machine made afresh may run another program than the one a copy left before.
  if (seeded_image && !shared_->program_image_path.empty()) keep_image(shared_->program_image_path, *seeded_image);
  std::vector<std::string_view> areas;
  for (MachineArea area : kMachineAreas) areas.push_back(area_name(area));
  if (auto added = (*store)->add_missing_areas(areas, seed_rows); !added) return fail(added.error());
  replica_ = std::make_unique<MachineReplica>(std::move(*store));
  return {};
}

// Aborts if the store cannot be opened; a caller that wants the error instead calls open_store
// first.
MachineReplica& SimMachine::replica_locked() const {
  if (auto opened = open_store_locked(); !opened) machine_failed(opened.error());
  return *replica_;
}

ProcessLiveness* SimMachine::liveness_locked() const {
  if (!shared_) return nullptr;
  if (!liveness_) liveness_ = checked(ProcessLiveness::open(shared_->liveness_path));
  return liveness_.get();
}

// Only entries marked host_process are judged, since purely simulated ones have no real process
// that could hold their id. The program's own id is skipped because the question asked is whether
// someone else holds it.
std::vector<std::uint32_t> SimMachine::dead_program_processes(const MachineState& s) const {
  std::vector<std::uint32_t> dead;
  ProcessLiveness* liveness = liveness_locked();
  if (!liveness) return dead;
  for (const auto& p : s.processes)
    if (p.host_process && p.pid != self_pid_ && !liveness->held_elsewhere(p.pid)) dead.push_back(p.pid);
  return dead;
}

// The reference points into the replica's state, so callers copy what they need before they let go
// of mutex_.
const MachineState& SimMachine::current_locked(MachineAreas areas) const {
  if (!shared_ || !areas.overlaps(kProcessScopedAreas)) return *checked(replica_locked().read(areas));
  // One look at the store serves the read and the check for ended processes; only
  // when one ended is there a change, and a second look.
  const MachineState& s = *checked(replica_locked().read(areas | kProcessScopedAreas));
  if (dead_program_processes(s).empty()) return s;
  // The change itself is empty: change_locked removes the ended processes on its way.
  change_locked(kProcessScopedAreas, [](MachineState&) {});
  return *checked(replica_locked().read(areas));
}

void SimMachine::change_locked(MachineAreas areas, const std::function<void(MachineState&)>& change) const {
  const bool scoped = shared_ && areas.overlaps(kProcessScopedAreas);
  std::vector<std::uint32_t> ended;
  // Ended processes go in the same transaction, judged while other writers wait: a
  // process making its entry holds its lock before that entry is committed.
  (void)checked(replica_locked().change(scoped ? areas | kProcessScopedAreas : areas, [&](MachineState& s) {
    // Starts the list afresh on each run of the callback, so ids from an earlier run cannot
    // linger. Ended processes go before the caller's change, which therefore sees the state
    // without them.
    ended.clear();
    if (scoped)
      for (std::uint32_t pid : dead_program_processes(s))
        if (remove_process(s, pid)) ended.push_back(pid);
    change(s);
  }));
  // A second change, because the areas the caller named need not include the traces.
  if (!ended.empty())
    (void)checked(replica_locked().change(MachineArea::traces, [&](MachineState& s) { end_client_logs(s, ended); }));
}

// The callback runs with mutex_ held, so it should work on the state it is given and not call
// methods here that lock again.
void SimMachine::mutate(MachineAreas areas, const std::function<void(MachineState&)>& change) {
  std::lock_guard lock(mutex_);
  change_locked(areas, change);
}

MachineState SimMachine::state() const {
  std::lock_guard lock(mutex_);
  return current_locked(MachineAreas::all());
}

std::string SimMachine::program_image() const {
  std::lock_guard lock(mutex_);
  return program_image_locked();
}

std::string SimMachine::program_image_locked() const {
  const auto from_state = [&] { return current_locked(MachineArea::identity).program.image_path; };
  // The copy is consulted only while no replica is open, to spare opening the store for one path.
  // With a replica at hand, the state itself answers.
  if (!shared_ || shared_->program_image_path.empty() || replica_) return from_state();
  if (auto kept = read_kept_image(shared_->program_image_path)) return *std::move(kept);
  std::string image = from_state();
  keep_image(shared_->program_image_path, image);
  return image;
}

// Makes the program's entry once and returns its id from then on. After end_process it returns 0
// and makes no new entry, so self_entry yields nothing and change_self does nothing.
std::uint32_t SimMachine::attach_locked() {
  if (self_pid_ || ended_) return self_pid_;
  ProcessLiveness* liveness = liveness_locked();
  std::uint32_t pid = 0;
  change_locked(kProcessScopedAreas | MachineArea::identity, [&](MachineState& s) {
    const std::uint32_t given = shared_ ? shared_->own_pid : 0;
    pid = claim_or_allocate_id(s, given, clock_.precise_filetime());
    // The id handed over by the starter stops being a reserved one as it is claimed.
    if (given) std::erase(s.starting_pids, given);
    if (liveness) {
      if (auto held = liveness->hold(pid); !held) machine_failed(held.error());
    }
    SimProcess entry{.pid = pid,
                     .parent_pid = s.program.parent_pid,
                     .exe_name = s.program.exe_name,
                     .image_path = s.program.image_path,
                     .creation_filetime = clock_.precise_filetime(),
                     .session_id = s.program.session_id,
                     .host_process = true,
                     .host_pid = static_cast<std::uint32_t>(::getpid()),
                     .elevated = s.program.elevated};
    // A child of another process of the program runs with that process's token.
    if (shared_ && shared_->parent_pid)
      if (const SimProcess* parent = entry_of(s, shared_->parent_pid)) {
        entry.parent_pid = parent->pid;
        entry.session_id = parent->session_id;
        entry.elevated = parent->elevated;
      }
    // Comes after the parent's values are copied so that it wins: with an elevated parent and
    // unelevated set, the entry ends up not elevated.
    if (shared_ && shared_->unelevated) entry.elevated = false;
    s.processes.push_back(entry);
  });
  self_pid_ = pid;
  return pid;
}

std::uint32_t SimMachine::self_pid() {
  std::lock_guard lock(mutex_);
  return attach_locked();
}

std::optional<SimProcess> SimMachine::self_entry() {
  std::lock_guard lock(mutex_);
  const std::uint32_t pid = attach_locked();
  if (!pid) return std::nullopt;
  const MachineState& s = current_locked(MachineArea::processes);
  for (const auto& p : s.processes)
    if (p.pid == pid) return p;
  return std::nullopt;
}

void SimMachine::change_self(const std::function<void(SimProcess&)>& change) {
  std::lock_guard lock(mutex_);
  const std::uint32_t pid = attach_locked();
  if (!pid) return;
  change_locked(MachineArea::processes, [&](MachineState& s) {
    if (SimProcess* p = entry_of(s, pid)) change(*p);
  });
}

bool SimMachine::self_elevated() {
  const auto entry = self_entry();
  return entry && entry->elevated;
}

void SimMachine::end_process() {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ended_ = true;
  if (!self_pid_) return;
  // self_pid_ must stay set during this change, or the check for ended processes would judge the
  // program's own entry as well.
  change_locked(kProcessScopedAreas | MachineArea::traces, [&](MachineState& s) {
    remove_process(s, self_pid_);
    end_client_logs(s, {self_pid_});
  });
  // Released only once the entry is gone; the other way round, another process could find the
  // entry unheld and clear it as dead.
  if (liveness_) liveness_->release(self_pid_);
  self_pid_ = 0;
}

std::string SimMachine::store_integrity() {
  std::lock_guard lock(mutex_);
  MachineStore* store = replica_locked().store();
  // A machine kept in memory has no store to check and gives an empty string.
  return store ? checked(store->check_integrity()) : std::string();
}

// Changes only the boot record, for example from count 1 to 2 with a new start time; whatever else
// should follow a restart is done by the hooks.
void SimMachine::reboot() {
  mutate(MachineArea::boot, [&](MachineState& s) {
    s.boot.started_unix_ms = clock_.unix_ms();
    ++s.boot.count;
  });
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    // Hooks run from a copy with mutex_ released, so a hook can use this machine or add another
    // hook without disturbing the loop.
    hooks = boot_hooks_;
  }
  for (const auto& hook : hooks) hook();
}

void SimMachine::add_boot_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  boot_hooks_.push_back(std::move(hook));
}

std::uint32_t SimMachine::start_process(SimProcess process) {
  std::uint32_t pid = 0;
  const std::uint64_t now = clock_.precise_filetime();
  // An id of 0 tells the caller that no process was added.
  mutate(MachineArea::processes, [&](MachineState& s) { pid = add_process(s, std::move(process), now).value_or(0); });
  return pid;
}

std::uint32_t SimMachine::start_process_with_pid(std::uint32_t pid, SimProcess process) {
  // Ends the process that has this id now, if there is one, to make room for the new entry.
  exit_process(pid);
  process.pid = pid;
  return start_process(std::move(process));
}

std::optional<std::uint32_t> SimMachine::pid_of_host_process(std::uint32_t host_pid) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : current_locked(MachineArea::processes).processes)
    if (p.host_process && p.host_pid == host_pid) return p.pid;
  return std::nullopt;
}

std::uint32_t SimMachine::reserve_process_id() {
  std::uint32_t pid = 0;
  const std::uint64_t now = clock_.precise_filetime();
  mutate(MachineArea::processes, [&](MachineState& s) {
    pid = allocate_id(s, now);
    constexpr std::size_t kKeptStarting = 64;
    s.starting_pids.push_back(pid);
    // Reserved ids that nobody claims would pile up, so the 65th pushes out the oldest.
    if (s.starting_pids.size() > kKeptStarting) s.starting_pids.erase(s.starting_pids.begin());
  });
  return pid;
}

bool SimMachine::exit_process(std::uint32_t pid, std::uint32_t exit_code) {
  bool found = false;
  const std::uint64_t now = clock_.precise_filetime();
  mutate(kProcessScopedAreas | MachineArea::traces, [&](MachineState& s) {
    found = end_running_process(s, pid, exit_code, now);
    // The client's logs end in the same change as the process, and stay untouched when no such
    // process was running.
    if (found) end_client_logs(s, {pid});
  });
  return found;
}

std::uint64_t SimMachine::add_window(SimWindow window) {
  std::uint64_t handle = 0;
  mutate(MachineArea::windows, [&](MachineState& s) {
    // Handle 0 asks for a fresh one: with the counter at 0x100 the window gets 0x100 and the next
    // one 0x110. A handle given by the caller is kept and leaves the counter as it is.
    if (window.handle == 0) {
      window.handle = s.next_window_handle;
      s.next_window_handle += 0x10;
    }
    handle = window.handle;
    s.windows.push_back(window);
  });
  return handle;
}

// The handle is stored without looking for its window; nullopt means no window is in front.
void SimMachine::set_foreground_window(std::optional<std::uint64_t> handle) {
  mutate(MachineArea::windows, [&](MachineState& s) { s.foreground_window = handle; });
}

}  // namespace kova::platform::sim
