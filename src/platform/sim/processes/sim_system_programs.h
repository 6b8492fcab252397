#pragma once
// The programs installed under the simulated machine's system directory: a program
// registry keyed by absolute path (case-insensitive, as Windows paths are). Each
// program answers a run with what a script of the test gives (exit code, stdout,
// stderr); every run is recorded with its exact command line. A program started
// without waiting is a process of the machine, a child of the running executable,
// that lives as long as the program's lifetime says.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/children.h"
#include "platform/sim/processes/sim_running_process.h"

namespace kova::platform::sim {

using ProgramBehaviour = std::function<ChildOutcome(const ChildRequest&)>;
// How long a started program runs, in seconds (infinity: it never ends on its own);
// nullopt: it does its work at once and exits with the code its run gives. A run with
// a time limit shorter than that is killed at the limit, or ends at its stop before
// then (a tied program killed, an untied one left running).
using ProgramLifetime = std::function<std::optional<double>(const ChildRequest&)>;

class SimSystemPrograms final : public SystemPrograms {
 public:
  explicit SimSystemPrograms(SimRunningProcess& self);
  std::string system_directory() override { return "C:\\Windows\\System32"; }
  SysResult<ChildOutcome> run(const ChildRequest& request) override;
  SysResult<StartedProcess> start(const ChildRequest& request, std::uint32_t creation_flags) override;
  void end_runs() override;

  // Test API: install a program (or give an installed one new behaviour), remove
  // one, and read the runs made so far.
  void install(const std::string& path, ProgramBehaviour behaviour, ProgramLifetime lifetime = {});
  void uninstall(const std::string& path);
  std::vector<ChildRequest> runs();

 private:
  struct Program {
    ProgramBehaviour behaviour;
    ProgramLifetime lifetime;
  };
  std::optional<Program> find(const ChildRequest& request);
  // The machine's time passes for `duration` while a run's program runs: false when
  // the run's stop came first.
  bool runs_until_stop(const ChildRequest& request, std::chrono::milliseconds duration);
  SimRunningProcess& self_;
  std::mutex mutex_;
  std::stop_source ending_;
  std::map<std::string, Program> programs_;  // keyed by lower-case path
  std::vector<ChildRequest> runs_;
};

// What a program's run ends with: its exit code and what it printed.
ChildOutcome program_answer(int exit_code, std::string out = {}, std::string err = {});
// A program that always exits with `exit_code` and prints `out`.
ProgramBehaviour exits_with(int exit_code, std::string out = {}, std::string err = {});

}  // namespace kova::platform::sim
