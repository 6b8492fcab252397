#pragma once
// What the simulated machine is: seeded from a machine profile and kept in its store,
// so every process on it sees the same machine and a restart finds it as it was left.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_system_state.h"

namespace kova::platform::sim {

struct SimProcess {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::string exe_name;    // as the process snapshot shows it
  std::string image_path;  // Win32 form, e.g. C:\Windows\System32\svchost.exe
  std::uint64_t creation_filetime = 0;
  std::uint32_t session_id = 1;
  // Refuses even PROCESS_QUERY_LIMITED_INFORMATION (some protected processes).
  bool deny_limited_query = false;
  // A process of the program under test: it runs only while the host process behind it
  // holds its liveness lock, so its entry ends with it however it ends.
  bool host_process = false;
  // TokenIsElevated of the process's token.
  bool elevated = false;
  std::uint32_t priority_class = 0x20;
  // PROCESS_POWER_THROTTLING_STATE last set by the process (control and state masks).
  std::uint32_t power_throttling_control = 0;
  std::uint32_t power_throttling_state = 0;

  bool operator==(const SimProcess&) const = default;
};

// One registry value: its registered type and its data exactly as set.
struct SimRegistryValue {
  std::string name;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;

  bool operator==(const SimRegistryValue&) const = default;
};

// One registry key, named by its root ("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE") and
// its path below the root; names compare without regard to case, as Windows does.
struct SimRegistryKey {
  std::string root;
  std::string path;
  std::vector<SimRegistryValue> values;
  // Access rights the key's security refuses to everyone (ERROR_ACCESS_DENIED on an
  // open or create that asks for any of them).
  std::uint32_t deny_access = 0;

  bool operator==(const SimRegistryKey&) const = default;
};

// A timer-resolution request held by a process (100-ns units).
struct SimTimerRequest {
  std::uint32_t pid = 0;
  std::uint32_t value = 0;

  bool operator==(const SimTimerRequest&) const = default;
};

// The system timer: its supported range, the resolution without any request, and the
// live requests. The resolution in force is the finest live request or the default.
struct SimTimerState {
  std::uint32_t maximum = 156250;
  std::uint32_t minimum = 5000;
  std::uint32_t default_resolution = 156250;
  std::vector<SimTimerRequest> requests;
  // A thread woken by a timer tick starts running up to this much later (100-ns units).
  std::uint32_t wake_jitter = 0;
  // QueryPerformanceFrequency.
  std::int64_t counter_frequency = 10'000'000;

  bool operator==(const SimTimerState&) const = default;
};

struct SimWindow {
  std::uint64_t handle = 0;
  std::uint32_t pid = 0;
  bool visible = true;
  bool minimized = false;
  std::string title;

  bool operator==(const SimWindow&) const = default;
};

// One device of the device tree (a PCI function). Its registry keys (Enum, the driver's
// Class key) live in the registry like every other key; this is what the
// configuration manager knows beyond them.
struct SimDevice {
  std::string instance_id;  // PCI\VEN_...&DEV_...\<instance>
  // An unplugged or removed device keeps its Enum key but has no device node.
  bool present = true;
  // CM_PROB_* that keeps the device from running (disabled, no driver); 0 when none.
  std::uint32_t problem = 0;
  // The problem the last start ran into (CM_PROB_FAILED_START for a device asked for
  // message-signalled interrupts that it cannot deliver); recomputed at every boot.
  std::uint32_t start_problem = 0;
  // Whether the hardware can deliver message-signalled interrupts, and whether its
  // driver asks for them when the registry holds no MSISupported override.
  bool msi_capable = true;
  bool msi_by_default = false;
  // A driver whose setup writes its own MSISupported at every start (absent: none).
  std::optional<std::uint32_t> boot_msi_supported;
  // The interrupt mode the device runs with since its last start.
  bool msi_in_force = false;

  bool operator==(const SimDevice&) const = default;
};

// The running boot: when it began (wall clock at that moment) and how many boots the
// machine has had. 0 until the machine first starts.
struct SimBoot {
  std::uint64_t started_unix_ms = 0;
  std::uint32_t count = 0;

  bool operator==(const SimBoot&) const = default;
};

// A Task Scheduler task as schtasks.exe creates it.
struct SimScheduledTask {
  std::string name;       // without the leading backslash
  std::string command;    // /TR
  std::string schedule;   // /SC, e.g. ONLOGON
  std::string run_as;     // /RU
  std::string run_level;  // /RL: LIMITED or HIGHEST
  std::string delay;      // /DELAY mmmm:ss
  bool interactive = false;  // /IT
  bool enabled = true;

  bool operator==(const SimScheduledTask&) const = default;
};

// The memory manager's agent settings as the MMAgent cmdlets report and change them.
// Get-MMAgent reports the setting as configured, also before a restart makes it
// take hold of memory already compressed.
struct SimMemoryAgent {
  bool memory_compression = true;

  bool operator==(const SimMemoryAgent&) const = default;
};

// How the machine runs the program under test: every process of it started on the
// machine gets an entry made from this.
struct SimProgram {
  std::string exe_name;
  std::string image_path;
  // The process that starts the program when no process of the machine does (the shell).
  std::uint32_t parent_pid = 0;
  std::uint32_t session_id = 1;
  // TokenIsElevated of its token.
  bool elevated = false;

  bool operator==(const SimProgram&) const = default;
};

struct MachineState {
  std::string profile_name;
  std::string computer_name;
  std::string user_name;
  std::string user_domain;
  SimProgram program;
  std::vector<SimProcess> processes;
  std::vector<SimWindow> windows;
  std::optional<std::uint64_t> foreground_window;
  std::uint32_t next_pid = 1000;
  std::uint64_t next_window_handle = 0x10000;
  std::vector<SimRegistryKey> registry;
  SimTimerState timer;
  std::vector<SimDevice> devices;
  SimBoot boot;
  std::vector<SimService> services;
  SimPowerState power;
  std::vector<SimNetAdapter> network_adapters;
  std::vector<SimScheduledTask> scheduled_tasks;
  SimMemoryAgent memory_agent;

  bool operator==(const MachineState&) const = default;
};

}  // namespace kova::platform::sim

#include "core/result.h"

namespace kova::platform::sim {

// The machine's JSON form (a profile, an export).
std::string encode_machine_state(const MachineState& state);
Result<MachineState> decode_machine_state(std::string_view text);

}  // namespace kova::platform::sim
