/*
 * Answers requests to start a program from a table of scripted behaviours, without starting a real
 * process. The constructor fills the table with defaults, install and uninstall change it, and run
 * looks up the lower-cased path, records the request and hands it to the behaviour found. One
 * mutex guards both the table and the record.
 */
#include "platform/sim/sim_system_programs.h"

#include "core/text.h"

#include <algorithm>
#include <cctype>

namespace kova::platform::sim {
namespace {

}  // namespace

ProgramBehaviour exits_with(int exit_code, std::string out, std::string err) {
  return [=](const ChildRequest&) {
    ChildOutcome o;
    o.exit_code = exit_code;
    o.stdout_data = out;
    o.stderr_data = err;
    return o;
  };
}

SimSystemPrograms::SimSystemPrograms(FaultPlan& faults) : faults_(faults) {
  // The tools every Windows installation has; they succeed silently until a test
  // scripts them.
  for (const char* name : {"powercfg.exe", "rundll32.exe", "WindowsPowerShell\\v1.0\\powershell.exe",
                           "schtasks.exe", "sc.exe"})
    programs_[text::ascii_lower(system_directory() + "\\" + name)] = exits_with(0);
}

SysResult<ChildOutcome> SimSystemPrograms::run(const ChildRequest& request) {
  if (auto code = faults_.check("CreateProcessW")) return sys_fail(*code);
  ProgramBehaviour behaviour;
  {
    std::lock_guard lock(mutex_);
    const auto it = programs_.find(text::ascii_lower(request.program));
    if (it == programs_.end()) return sys_fail(win32::kFileNotFound);
    // Recorded only once the program is found, so an injected fault or an unknown path leaves
    // nothing in runs().
    runs_.push_back(request);
    // Copied so the call can happen after the lock is released; a behaviour that calls install or
    // run would otherwise deadlock on mutex_.
    behaviour = it->second;
  }
  return behaviour(request);
}

void SimSystemPrograms::install(const std::string& path, ProgramBehaviour behaviour) {
  std::lock_guard lock(mutex_);
  programs_[text::ascii_lower(path)] = std::move(behaviour);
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
