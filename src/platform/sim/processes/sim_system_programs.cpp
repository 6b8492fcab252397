#include "platform/sim/processes/sim_system_programs.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "platform/priorities.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/processes/sim_process_model.h"

namespace kova::platform::sim {
namespace {

// The priority class a creation carries; none given: normal.
std::uint32_t class_of_flags(std::uint32_t flags) {
  for (std::uint32_t c : {priority::kIdleClass, priority::kBelowNormalClass, priority::kNormalClass,
                          priority::kAboveNormalClass, priority::kHighClass, priority::kRealtimeClass})
    if (flags & c) return c;
  return priority::kNormalClass;
}

// A program that never ends on its own (infinite lifetime) runs this long: long past
// anything that looks at it.
constexpr double kLongestLifetimeSeconds = 1e9;

// The file name of a Windows path.
std::string leaf_name(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A fault armed for "CreateProcessW" reaches the next run of any program; one armed
// for "CreateProcessW:" and a program's file name in lower case
// ("CreateProcessW:powercfg.exe") reaches that program's runs alone, whatever else the
// process starts meanwhile.
std::optional<std::uint32_t> creation_refused(FaultPlan& faults, const ChildRequest& request) {
  if (auto code = faults.check("CreateProcessW")) return code;
  return faults.check("CreateProcessW:" + text::ascii_lower(leaf_name(request.program)));
}

// A run cut short at its stop: a tied program is killed, an untied one goes on.
ChildOutcome stopped_outcome(const ChildRequest& request) {
  ChildOutcome stopped;
  stopped.exit_code = 1;
  (request.tied_to_starter ? stopped.killed_at_stop : stopped.left_running_at_stop) = true;
  return stopped;
}

}  // namespace

ChildOutcome program_answer(int exit_code, std::string out, std::string err) {
  ChildOutcome o;
  o.exit_code = exit_code;
  o.stdout_data = std::move(out);
  o.stderr_data = std::move(err);
  return o;
}

ProgramBehaviour exits_with(int exit_code, std::string out, std::string err) {
  return [=](const ChildRequest&) { return program_answer(exit_code, out, err); };
}

SimSystemPrograms::SimSystemPrograms(SimRunningProcess& self) : self_(self) {
  // The tools every Windows installation has; they succeed silently until a test
  // scripts them.
  for (const char* name : {"powercfg.exe", "rundll32.exe", "WindowsPowerShell\\v1.0\\powershell.exe",
                           "schtasks.exe", "sc.exe"})
    programs_[text::ascii_lower(system_directory() + "\\" + name)] = {exits_with(0), {}};
}

std::optional<SimSystemPrograms::Program> SimSystemPrograms::find(const ChildRequest& request) {
  std::lock_guard lock(mutex_);
  const auto it = programs_.find(text::ascii_lower(request.program));
  if (it == programs_.end()) return std::nullopt;
  runs_.push_back(request);
  return it->second;
}

SysResult<ChildOutcome> SimSystemPrograms::run(const ChildRequest& request) {
  if (auto code = creation_refused(self_.machine().faults(), request)) return sys_fail(*code);
  // A stop that came before the start starts nothing.
  if (request.stop.stop_requested() || ending_.stop_requested()) return stopped_outcome(request);
  auto program = find(request);
  if (!program) return sys_fail(win32::kFileNotFound);
  const std::optional<double> lifetime = program->lifetime ? program->lifetime(request) : std::nullopt;
  if (lifetime) {
    // A program that would still be running at the request's time limit is killed
    // there; one that ends before it runs its time first. Either way a stop ends it.
    const bool outlives_limit = *lifetime * 1000.0 > static_cast<double>(request.time_limit.count());
    const auto runs_for = outlives_limit ? request.time_limit
                                         : std::chrono::milliseconds(std::llround(std::max(*lifetime, 0.0) * 1000.0));
    if (!runs_until_stop(request, runs_for)) return stopped_outcome(request);
    if (outlives_limit) {
      ChildOutcome killed;
      killed.exit_code = 1;
      killed.killed_at_time_limit = true;
      return killed;
    }
  }
  return program->behaviour(request);
}

bool SimSystemPrograms::runs_until_stop(const ChildRequest& request, std::chrono::milliseconds duration) {
  // The machine's time passes in steps, the stop looked at between them: a stop from
  // another thread is seen within a step, and the whole time passes to the
  // nanosecond when none comes.
  constexpr std::chrono::milliseconds kStopLook{50};
  for (std::chrono::milliseconds left = duration; left.count() > 0;) {
    if (request.stop.stop_requested() || ending_.stop_requested()) return false;
    const std::chrono::milliseconds step = std::min(left, kStopLook);
    self_.machine().clock().sleep_for(step);
    left -= step;
  }
  return !request.stop.stop_requested() && !ending_.stop_requested();
}

void SimSystemPrograms::end_runs() { ending_.request_stop(); }

SysResult<StartedProcess> SimSystemPrograms::start(const ChildRequest& request, std::uint32_t creation_flags) {
  if (auto code = creation_refused(self_.machine().faults(), request)) return sys_fail(*code);
  auto program = find(request);
  if (!program) return sys_fail(win32::kFileNotFound);
  const std::optional<double> lifetime = program->lifetime ? program->lifetime(request) : std::nullopt;
  // A program without a lifetime of its own has done its work by the time it is
  // looked at.
  const std::uint32_t immediate_code = lifetime ? 0 : static_cast<std::uint32_t>(program->behaviour(request).exit_code);
  const std::uint64_t now = self_.now();
  SimProcess process;
  process.exe_name = leaf_name(request.program);
  process.image_path = request.program;
  process.priority_class = class_of_flags(creation_flags);
  process.creation_filetime = now;
  const std::uint64_t runs_for =
      lifetime ? static_cast<std::uint64_t>(std::llround(std::clamp(*lifetime, 0.0, kLongestLifetimeSeconds) * 10'000'000.0))
               : 0;
  process.exit_filetime = now + std::max<std::uint64_t>(runs_for, 1);
  process.exit_code = immediate_code;
  StartedProcess started;
  std::uint64_t thread_creation = 0;
  // A child runs in its parent's session with its parent's token.
  if (const auto own = self_.machine().self_entry()) {
    process.parent_pid = own->pid;
    process.session_id = own->session_id;
    process.elevated = own->elevated;
  }
  self_.machine().mutate(MachineArea::processes, [&](MachineState& s) {
    auto pid = add_process(s, process, now);
    if (!pid) return;
    started.pid = *pid;
    const SimProcess* added = find_running(s, *pid, now);
    started.tid = added->threads.front().tid;
    thread_creation = added->threads.front().creation_filetime;
  });
  if (started.pid == 0) return sys_fail(win32::kNotEnoughMemory);
  SimHandle process_handle;
  process_handle.kind = HandleKind::process;
  process_handle.granted = kProcessAllAccess;
  process_handle.pid = started.pid;
  process_handle.process_creation = now;
  SimHandle thread_handle = process_handle;
  thread_handle.kind = HandleKind::thread;
  thread_handle.granted = kThreadAllAccess;
  thread_handle.tid = started.tid;
  thread_handle.thread_creation = thread_creation;
  started.process = ProcessHandle{self_.handles().add(process_handle)};
  started.thread = ThreadHandle{self_.handles().add(thread_handle)};
  return started;
}

void SimSystemPrograms::install(const std::string& path, ProgramBehaviour behaviour, ProgramLifetime lifetime) {
  std::lock_guard lock(mutex_);
  programs_[text::ascii_lower(path)] = {std::move(behaviour), std::move(lifetime)};
}

void SimSystemPrograms::uninstall(const std::string& path) {
  std::lock_guard lock(mutex_);
  programs_.erase(text::ascii_lower(path));
}

std::vector<ChildRequest> SimSystemPrograms::runs() {
  std::lock_guard lock(mutex_);
  return runs_;
}

}  // namespace kova::platform::sim
