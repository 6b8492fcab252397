#pragma once
// The simulated machine as the running executable sees it: one folder (KOVA_SIM_ROOT)
// holds the machine's store and the real folders behind its user folders
// (APPDATA, LOCALAPPDATA, the temporary folder, Program Files), and every platform
// area is wired to it.
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "core/result.h"
#include "platform/platform.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/machine/machine_state.h"
#include "platform/sim/machine/scripted_random.h"
#include "platform/sim/placement/sim_cpu_sets.h"
#include "platform/sim/devices/sim_devices.h"
#include "platform/sim/placement/sim_gpu.h"
#include "platform/sim/placement/sim_memory.h"
#include "platform/sim/placement/sim_ntdll_information.h"
#include "platform/sim/placement/sim_pdh.h"
#include "platform/sim/processes/sim_environment.h"
#include "platform/sim/processes/sim_libraries.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/processes/sim_processes.h"
#include "platform/sim/power/sim_power.h"
#include "platform/sim/services/sim_powershell.h"
#include "platform/sim/processes/sim_priorities.h"
#include "platform/sim/timing/sim_process_areas.h"
#include "platform/sim/processes/sim_processes.h"
#include "platform/sim/processes/sim_running_process.h"
#include "platform/sim/registry/sim_registry.h"
#include "platform/sim/services/sim_services.h"
#include "platform/sim/processes/sim_system_programs.h"
#include "platform/sim/services/sim_task_scheduler.h"
#include "platform/sim/timing/sim_timing.h"
#include "platform/sim/processes/sim_token.h"
#include "platform/sim/desktop/sim_tray.h"
#include "platform/sim/desktop/sim_web_view.h"
#include "platform/sim/desktop/sim_window_icons.h"
#include "platform/sim/desktop/sim_desktop_dialogs.h"
#include "platform/sim/desktop/sim_shell_icons.h"
#include "platform/sim/processes/sim_process_counters.h"
#include "platform/sim/desktop/sim_native_windows.h"
#include "platform/sim/placement/sim_direct3d11.h"
#include "platform/sim/drivers/sim_device_io.h"
#include "platform/sim/firmware/sim_firmware.h"
#include "platform/sim/network/sim_network_interfaces.h"
#include "platform/sim/security/sim_data_protection.h"
#include "platform/sim/desktop/sim_shell_execute.h"
#include "platform/sim/desktop/sim_webview2_loader.h"
#include "platform/sim/placement/sim_processor_identity.h"
#include "platform/sim/audio/sim_audio.h"
#include "platform/sim/timing/sim_waits.h"

namespace kova::platform::sim {

struct SimHostOptions {
  std::string root;
  // Seed used when the root holds no machine yet; nullopt takes the default gaming PC
  // (or the profile file named by KOVA_SIM_PROFILE).
  std::optional<MachineState> seed;
  // Tests pass a clock they drive; nullptr uses the real clock.
  Clock* clock = nullptr;
  // Extra environment variables of the program (applied after the machine's own).
  std::map<std::string, std::string> set_vars;
  std::vector<std::string> unset_vars;
  // false: a machine of this process only, seeded afresh, under no root's store.
  bool persist_state = true;
  // The machine's process that started this one (KOVA_SIM_PARENT_PID).
  std::uint32_t parent_pid = 0;
  // The id its starter was given for this process (KOVA_SIM_PID); 0 lets the machine pick.
  std::uint32_t own_pid = 0;
  // Started unelevated: its entry is not elevated, whatever its starter is.
  bool unelevated = false;
  // Without a clock of the caller: time that moves only by what the program sleeps,
  // starting at the real time (KOVA_SIM_CLOCK=virtual).
  bool virtual_time = false;
  // Real time whose sleeps last six times as long (KOVA_SIM_CLOCK=patient).
  bool patient_time = false;
  // Without a clock of the caller: the scheduler clock (virtual time shared by the
  // threads that join it, see sim_waits.h), starting at the real time
  // (KOVA_SIM_CLOCK=scheduler).
  bool scheduler_time = false;
  // Tests pass a scheduler clock they own: it is then the clock and the waits.
  SimWaits* scheduler = nullptr;
  // The executable the machine runs as its own program (GetModuleFileNameW); empty
  // keeps the one really running.
  std::string executable;
};

class SimHost {
 public:
  static Result<std::unique_ptr<SimHost>> open(SimHostOptions options);
  // Root from KOVA_SIM_ROOT (default: a folder under the user's data home); faults
  // from KOVA_SIM_FAULTS; KOVA_SIM_SET_<NAME>=v and KOVA_SIM_UNSET=A,B adjust the
  // program's environment. `virtual_time` runs the program on virtual time whatever
  // KOVA_SIM_CLOCK says.
  static Result<std::unique_ptr<SimHost>> open_from_process_environment(bool virtual_time = false,
                                                                        bool scheduler_time = false);
  // KOVA_SIM_ROOT, else the default folder under the user's data home.
  static std::string root_from_process_environment();
  ~SimHost();

  Platform& platform() { return *platform_; }
  SimMachine& machine() { return *machine_; }
  // The process ends on the machine (its entry and what it held go), as at its exit.
  void end_process() { machine_->end_process(); }
  FaultPlan& faults() { return faults_; }
  SimEnvironment& environment();
  SimLibraries& libraries();
  SimProcesses& processes();
  SimRunningProcess& running_process();
  ScriptedRandom& random();
  SimRegistry& registry();
  SimSecurity& security();
  SimPriorities& priorities();
  SimNtdllTimer& ntdll_timer();
  SimPerformanceTiming& timing();
  SimSystemPrograms& system_programs();
  SimTaskScheduler& task_scheduler();
  SimDevices& devices();
  SimServices& services();
  SimPowerSchemes& power();
  SimPowerShell& powershell();
  SimWebViews& web_views();
  SimTray& tray();
  SimWindowIcons& window_icons();
  SimDesktopDialogs& dialogs();
  SimShellIcons& shell_icons();
  SimCpuSets& cpu_sets();
  SimNtdllInformation& ntdll_information();
  SimMemoryArea& memory();
  SimGpuArea& gpu();
  SimNativeWindows& native_windows();
  SimPdh& pdh();
  SimProcessCounters& process_counters();
  SimDeviceIo& device_io();
  SimFirmwareTables& firmware();
  SimCoreAudio& audio();
  SimWaits& waits();
  const std::string& root() const { return root_; }
  // Host folders behind the simulated user's folders.
  std::string appdata_folder() const;
  std::string local_appdata_folder() const;
  std::string temp_folder() const;
  std::string program_files_folder() const { return root_ + "/Program Files"; }
  // The host file behind a machine path ("C:\Users\..."); empty for one the
  // machine refuses.
  std::string host_file(const std::string& machine_path) const;

 private:
  SimHost() = default;
  struct Areas;
  std::string root_;
  FaultPlan faults_;
  std::unique_ptr<Areas> areas_;
  std::unique_ptr<SimMachine> machine_;
  std::unique_ptr<Platform> platform_;
};

// The embedded default machine profile (a gaming PC).
std::string_view default_machine_profile();

}  // namespace kova::platform::sim
