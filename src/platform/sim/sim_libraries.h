#pragma once
// System libraries of the simulated machine, with their exported entry points.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/libraries.h"
#include "platform/sim/fault_plan.h"

namespace kova::platform::sim {

class SimLibraries final : public Libraries {
 public:
  explicit SimLibraries(FaultPlan& faults);
  SysResult<LibraryHandle> load_library(const std::string& name) override;
  SysResult<EntryPoint> get_proc_address(LibraryHandle library, const std::string& name) override;
  SysResult<void> free_library(LibraryHandle library) override;

  // Test API: how often a library is loaded right now.
  int load_count(const std::string& name);

 private:
  struct Module {
    std::uintptr_t base;
    std::vector<std::string> exports;
    int loads = 0;
  };
  Module* find_by_handle(LibraryHandle library);
  FaultPlan& faults_;
  std::mutex mutex_;
  std::map<std::string, Module> modules_;
};

}  // namespace kova::platform::sim
