#pragma once
// The programs installed under the simulated machine's system directory: a program
// registry keyed by absolute path (case-insensitive, as Windows paths are). Each
// program answers a run with what a script of the test gives (exit code, stdout,
// stderr); every run is recorded with its exact command line.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/children.h"
#include "platform/sim/fault_plan.h"

namespace kova::platform::sim {

using ProgramBehaviour = std::function<ChildOutcome(const ChildRequest&)>;

class SimSystemPrograms final : public SystemPrograms {
 public:
  explicit SimSystemPrograms(FaultPlan& faults);
  std::string system_directory() override { return "C:\\Windows\\System32"; }
  SysResult<ChildOutcome> run(const ChildRequest& request) override;

  // Test API: install a program (or give an installed one new behaviour), remove
  // one, and read the runs made so far.
  void install(const std::string& path, ProgramBehaviour behaviour);
  void uninstall(const std::string& path);
  std::vector<ChildRequest> runs();

 private:
  FaultPlan& faults_;
  std::mutex mutex_;
  std::map<std::string, ProgramBehaviour> programs_;  // keyed by lower-case path
  std::vector<ChildRequest> runs_;
};

// A program that always exits with `exit_code` and prints `out`.
ProgramBehaviour exits_with(int exit_code, std::string out = {}, std::string err = {});

}  // namespace kova::platform::sim
