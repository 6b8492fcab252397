#pragma once
#include <map>
#include <mutex>

#include "platform/environment.h"
#include "platform/sim/fault_plan.h"

namespace kova::platform::sim {

// The process environment of a program on the simulated machine.
class SimEnvironment final : public Environment {
 public:
  SimEnvironment(std::map<std::string, std::string> vars, std::map<KnownFolder, std::string> known_folders,
                 FaultPlan& faults)
      : vars_(std::move(vars)), known_folders_(std::move(known_folders)), faults_(faults) {}

  std::optional<std::string> get_var(const std::string& name) override;
  void set_var(const std::string& name, const std::string& value) override;
  void unset_var(const std::string& name) override;
  // GetTempPath2W's order: TMP, TEMP, USERPROFILE, then the Windows folder; the
  // result always ends in a separator.
  SysResult<std::string> temp_folder() override;
  // Known folders belong to the user's profile: they do not follow the variables.
  SysResult<std::string> known_folder(KnownFolder folder) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> vars_;
  const std::map<KnownFolder, std::string> known_folders_;
  FaultPlan& faults_;
};

}  // namespace kova::platform::sim
