#pragma once
// Child processes started by a program on the simulated machine run on the same
// machine: they find its root, know which of its processes started them (they run
// with its token), and keep the machine's simulated time when the starter's clock is
// simulated.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "json/value.h"
#include "platform/children.h"

namespace kova::platform::sim {

class SimMachine;

inline constexpr const char* kSimRootVariable = "KOVA_SIM_ROOT";
inline constexpr const char* kSimParentVariable = "KOVA_SIM_PARENT_PID";
// The id the machine gave a started process before it ran, so that the starter and the
// child name it alike.
inline constexpr const char* kSimPidVariable = "KOVA_SIM_PID";
inline constexpr const char* kSimClockVariable = "KOVA_SIM_CLOCK";
inline constexpr const char* kSimVirtualClock = "virtual";
inline constexpr const char* kSimPatientClock = "patient";
// Set for a child of the executable started unelevated: its entry is not elevated.
inline constexpr const char* kSimUnelevatedVariable = "KOVA_SIM_UNELEVATED";

class SimChildPrograms final : public ChildPrograms {
 public:
  using HostPidLookup = std::function<std::optional<std::uint32_t>(std::uint32_t host_pid)>;
  // `machine_parent` is the machine's process that started this one, 0 when none did.
  // `machine_pid_of_host` names a host process by its id on the machine.
  SimChildPrograms(ChildPrograms& real, std::string root, bool virtual_time, std::string executable,
                   std::uint32_t machine_parent, std::function<std::uint32_t()> starter_pid,
                   std::function<std::uint32_t()> reserve_pid, HostPidLookup machine_pid_of_host,
                   SimMachine* machine = nullptr)
      : real_(real),
        root_(std::move(root)),
        virtual_time_(virtual_time),
        executable_(std::move(executable)),
        machine_parent_(machine_parent),
        starter_pid_(std::move(starter_pid)),
        reserve_pid_(std::move(reserve_pid)),
        machine_pid_of_host_(std::move(machine_pid_of_host)),
        machine_(machine) {}
  SysResult<ChildOutcome> run(const ChildRequest& request) override;
  SysResult<std::string> current_executable() override;
  SysResult<std::unique_ptr<StartedChild>> start(const ChildRequest& request, std::uint32_t creation_flags) override;
  // The starter by its id on the machine; 0 when the starter is no process of the
  // machine, so no process of the machine is taken for it.
  std::uint32_t parent_process_id() override;
  // The runs are the host's own children's.
  void end_runs() override { real_.end_runs(); }

 private:
  ChildRequest on_machine(const ChildRequest& request);
  // The path the machine knows this program's own file by; empty when it has none.
  std::string machine_image() const;
  // The host file behind it: the one named when the machine opened, else this one.
  SysResult<std::string> host_executable();
  // A request for this program's own file, as the host starts it.
  SysResult<ChildRequest> on_host(const ChildRequest& request);
  std::optional<json::Value> image_resources(const std::string& program) const;
  SysResult<ChildRequest> program_of(const ChildRequest& request, const json::Value& resources);
  // An interpreter image of the machine, played by the host's Python.
  SysResult<std::unique_ptr<StartedChild>> start_python(const ChildRequest& request, const json::Value& resources,
                                                        std::uint32_t creation_flags);
  ChildPrograms& real_;
  std::string root_;
  bool virtual_time_;
  std::string executable_;
  std::uint32_t machine_parent_;
  std::function<std::uint32_t()> starter_pid_;
  std::function<std::uint32_t()> reserve_pid_;
  HostPidLookup machine_pid_of_host_;
  SimMachine* machine_;
};

}  // namespace kova::platform::sim
