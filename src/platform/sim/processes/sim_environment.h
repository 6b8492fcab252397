#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/environment.h"
#include "platform/sim/machine/fault_plan.h"

namespace kova::platform::sim {

// Windows looks variables up without regard to case: "windir" and "WINDIR" are one.
struct VariableNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using VariableMap = std::map<std::string, std::string, VariableNameLess>;

// Variables whose values come from the machine (the computer and user names): read
// from it the first time one of them is asked for, so a program that never asks does
// not read the machine at all.
struct MachineVariables {
  std::set<std::string, VariableNameLess> names;
  std::function<std::map<std::string, std::string>()> read;
};

// The process environment of a program on the simulated machine.
class SimEnvironment final : public Environment {
 public:
  SimEnvironment(VariableMap vars, std::map<KnownFolder, std::string> known_folders,
                 FaultPlan& faults, MachineVariables machine_vars = {})
      : vars_(std::move(vars)),
        known_folders_(std::move(known_folders)),
        faults_(faults),
        machine_vars_(std::move(machine_vars)) {}

  std::optional<std::string> get_var(const std::string& name) override;
  void set_var(const std::string& name, const std::string& value) override;
  void unset_var(const std::string& name) override;
  // GetTempPath2W's order: TMP, TEMP, USERPROFILE, then the Windows folder; the
  // result always ends in a separator.
  SysResult<std::string> temp_folder() override;
  // Known folders belong to the user's profile: they do not follow the variables.
  SysResult<std::string> known_folder(KnownFolder folder) override;
  // The fault "SHGetKnownFolderPath" fails the call: a code with the failure bit is
  // the HRESULT itself, any other is a Win32 error in HRESULT form. The fault
  // "SHGetKnownFolderPath/lone_surrogate" hands back a path with a lone surrogate.
  std::expected<std::string, KnownFolderError> known_folder_path(KnownFolder folder) override;

 private:
  // The variable as the program sees it now.
  const std::string* find_locked(const std::string& name);

  std::mutex mutex_;
  VariableMap vars_;
  const std::map<KnownFolder, std::string> known_folders_;
  FaultPlan& faults_;
  // Machine variables not read yet and not set or unset by the program since.
  MachineVariables machine_vars_;
};

}  // namespace kova::platform::sim
