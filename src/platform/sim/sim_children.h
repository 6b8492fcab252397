#pragma once
// Child processes started by a program on the simulated machine run on the same
// machine: they find its root, know that they are children (their own requests and
// scheduling changes end with them and are not kept in the machine's state file), and
// keep the machine's simulated time when the starter's clock is simulated.
#include <string>

#include "platform/children.h"

namespace kova::platform::sim {

inline constexpr const char* kSimRootVariable = "KOVA_SIM_ROOT";
inline constexpr const char* kSimChildVariable = "KOVA_SIM_CHILD";
inline constexpr const char* kSimClockVariable = "KOVA_SIM_CLOCK";
inline constexpr const char* kSimVirtualClock = "virtual";

class SimChildPrograms final : public ChildPrograms {
 public:
  SimChildPrograms(ChildPrograms& real, std::string root, bool virtual_time, std::string executable)
      : real_(real),
        root_(std::move(root)),
        virtual_time_(virtual_time),
        executable_(std::move(executable)) {}
  SysResult<ChildOutcome> run(const ChildRequest& request) override;
  SysResult<std::string> current_executable() override;

 private:
  ChildPrograms& real_;
  std::string root_;
  bool virtual_time_;
  std::string executable_;
};

}  // namespace kova::platform::sim
