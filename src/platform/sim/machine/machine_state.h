#pragma once
// What the simulated machine is: seeded from a machine profile and kept in its store,
// so every process on it sees the same machine and a restart finds it as it was left.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "platform/sim/audio/sim_audio_state.h"
#include "platform/sim/desktop/sim_shell_execute_state.h"
#include "platform/sim/drivers/sim_driver_state.h"
#include "platform/sim/firmware/sim_firmware_state.h"
#include "platform/sim/network/sim_network_state.h"
#include "platform/sim/security/sim_data_protection_state.h"
#include "platform/sim/storage/sim_storage_state.h"
#include "platform/sim/services/sim_system_state.h"
#include "platform/sim/trace/sim_trace_state.h"

namespace kova::platform::sim {

// How a process's security answers opens by other processes: "protected" grants
// limited queries only (System, csrss, services, antimalware), "deny_all" refuses even
// those, "anti_cheat" lets opens succeed but strips its filter's rights from every
// handle another process gets to it or its threads.
enum class SimProtection { none, protected_process, deny_all, anti_cheat };

// One phase of a repeating workload.
struct SimLoadPhase {
  double seconds = 0;
  double load = 0;  // % of one logical processor

  bool operator==(const SimLoadPhase&) const = default;
};

// What a thread asks of the processor: a constant load in % of one logical
// processor, or a list of phases that repeats from the moment the workload took hold.
struct SimWorkload {
  double load = 0;
  std::vector<SimLoadPhase> phases;  // when not empty, it replaces `load`

  bool operator==(const SimWorkload&) const = default;
};

// GROUP_AFFINITY of a thread or the mask of a process, within one processor group.
struct SimGroupAffinity {
  std::uint16_t group = 0;
  std::uint64_t mask = 0;

  bool operator==(const SimGroupAffinity&) const = default;
};

struct SimThread {
  std::uint32_t tid = 0;
  std::uint64_t creation_filetime = 0;
  // 0 while it runs.
  std::uint64_t exit_filetime = 0;
  // GetThreadPriority's value, relative to the process's class.
  std::int32_t priority = 0;
  SimWorkload workload;
  // The processor time used before `workload_since` (100-ns units); the workload in
  // force counts from `workload_since` (0: from the thread's creation).
  std::uint64_t cpu_before = 0;
  std::uint64_t workload_since = 0;
  // SetThreadSelectedCpuSets, in the order set (empty: none).
  std::vector<std::uint32_t> selected_cpu_sets;
  // SetThreadGroupAffinity (absent: the process's affinity).
  std::optional<SimGroupAffinity> group_affinity;
  // A game that puts the thread back to this priority right after every outside
  // SetThreadPriority: the call succeeds, the value read afterwards is this one.
  std::optional<std::int32_t> pinned_priority;
  // Another program that holds the thread on these processors: it puts this group
  // affinity back right after every SetThreadGroupAffinity, which still succeeds.
  std::optional<SimGroupAffinity> held_group_affinity;

  bool operator==(const SimThread&) const = default;
};

// I/O a process keeps doing, in bytes per second; one operation per 64 KiB.
struct SimIoRate {
  double read_bytes_per_s = 0;
  double write_bytes_per_s = 0;
  double other_bytes_per_s = 0;

  bool operator==(const SimIoRate&) const = default;
};

// Bytes moved by a process before its present rate took hold.
struct SimIoTotals {
  std::uint64_t read_bytes = 0;
  std::uint64_t write_bytes = 0;
  std::uint64_t other_bytes = 0;

  bool operator==(const SimIoTotals&) const = default;
};

// A process's working set: `bytes` as it stood at `since`, growing back towards
// `full` at `regrowth_bytes_per_s` (each page brought back is a page fault); a trim
// leaves `floor`, the pages it keeps touching.
struct SimWorkingSet {
  std::uint64_t bytes = 0;
  std::uint64_t full = 0;
  std::uint64_t floor = 0;
  std::uint64_t peak = 0;
  double regrowth_bytes_per_s = 0;
  std::uint64_t since = 0;
  std::uint64_t page_faults = 0;
  std::uint64_t private_bytes = 0;
  // Scripted by tests: the working sets the next trims leave, one per trim, before
  // `floor` holds again.
  std::vector<std::uint64_t> scripted_trims;

  bool operator==(const SimWorkingSet&) const = default;
};

// A stutter of a frame model: one frame of `ms` once every `every_s` seconds.
// `cause`, when set, is what holds that frame up, and the machine behaves so at
// that moment: "dpc:<driver file name>" (that driver's DPCs storm), "ready_wait"
// (the game's threads wait ready for a processor), "file_io:<executable name>"
// (that process reads in a burst) or "gpu" (the GPU works the whole frame).
struct SimStutter {
  double every_s = 0;
  double ms = 0;
  std::string cause;

  bool operator==(const SimStutter&) const = default;
};

// How a process presents frames: one every `frame_ms`, each off by up to
// `jitter_ms` either way (drawn from `seed`, so one seed gives the same frames),
// and the stutters in place of the frame that crosses their period.
struct SimFrameModel {
  double frame_ms = 0;
  double jitter_ms = 0;
  std::vector<SimStutter> stutters;
  std::uint64_t seed = 0;

  bool operator==(const SimFrameModel&) const = default;
};

struct SimProcess {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::string exe_name;    // as the process snapshot shows it
  std::string image_path;  // Win32 form, e.g. C:\Windows\System32\svchost.exe
  std::uint64_t creation_filetime = 0;
  std::uint32_t session_id = 1;
  // The older form of `protection` "deny_all", as earlier state files hold it.
  bool deny_limited_query = false;
  // A process of the program under test: it runs only while the host process behind it
  // holds its liveness lock, so its entry ends with it however it ends.
  bool host_process = false;
  // The host's id of that process (0 for a process the machine only models): what the
  // host tells about a peer, such as a pipe's other end, is translated through it.
  std::uint32_t host_pid = 0;
  // TokenIsElevated of the process's token.
  bool elevated = false;
  std::uint32_t priority_class = 0x20;
  // PROCESS_POWER_THROTTLING_STATE last set by the process (control and state masks).
  std::uint32_t power_throttling_control = 0;
  std::uint32_t power_throttling_state = 0;
  SimProtection protection = SimProtection::none;
  // The rights an anti-cheat filter strips from handles of other processes (0: the
  // usual filter).
  std::uint32_t access_filter = 0;
  std::uint32_t thread_access_filter = 0;
  // 0 while it runs; a later time than now is an exit the process makes by itself
  // then (a program that ends after a while), with `exit_code`.
  std::uint64_t exit_filetime = 0;
  std::uint32_t exit_code = 0;
  std::vector<SimThread> threads;
  SimIoRate io_rate;
  SimIoTotals io_before;
  std::uint64_t io_since = 0;  // when `io_rate` took hold (0: at creation)
  // Processor time of threads that ended long ago and were let go of (100-ns units).
  std::uint64_t retired_kernel = 0;
  std::uint64_t retired_user = 0;
  // Privileges its token holds (names); absent: those an elevated or a standard
  // token of the machine's user holds.
  std::optional<std::vector<std::string>> privileges;
  // SetProcessDefaultCpuSets, in the order set (empty: none).
  std::vector<std::uint32_t> default_cpu_sets;
  // SetProcessAffinityMask within group 0 (absent: every processor of the group).
  std::optional<std::uint64_t> affinity_mask;
  // IO_PRIORITY_HINT, MEMORY_PRIORITY and the graphics scheduling priority class.
  std::uint32_t io_priority = 2;
  std::uint32_t memory_priority = 5;
  std::int32_t gpu_priority = 2;
  SimWorkingSet working_set;
  // A process that renders presents frames from its start (absent: none).
  std::optional<SimFrameModel> frames;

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

// The mouse on the machine's USB port: how often it reports while it moves, how
// much each report strays from its time (either way), and the pause between strokes
// of a moving hand (0: it moves without a pause). Still by default. `since_filetime`
// is when it last changed: its reports are counted from there.
struct SimMouse {
  std::uint32_t rate_hz = 1000;
  bool moving = false;
  std::uint32_t jitter_us = 0;
  std::uint32_t pause_ms = 0;
  std::uint64_t since_filetime = 0;

  bool operator==(const SimMouse&) const = default;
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
  // The settings a task definition's XML gives; a task made with /SC gets Task
  // Scheduler's defaults (start on AC power only, stop on battery, 72 hours, priority 7).
  bool disallow_start_if_on_batteries = true;
  bool stop_if_going_on_batteries = true;
  std::string execution_time_limit = "PT72H";
  std::string multiple_instances_policy = "IgnoreNew";
  int priority = 7;

  bool operator==(const SimScheduledTask&) const = default;
};

// The memory manager's agent settings as the MMAgent cmdlets report and change them.
// Get-MMAgent reports the setting as configured, also before a restart makes it
// take hold of memory already compressed.
struct SimMemoryAgent {
  bool memory_compression = true;

  bool operator==(const SimMemoryAgent&) const = default;
};

// What the running hypervisor reports through the DeviceGuard WMI class, fixed at
// boot. `vbs_status` is the VirtualizationBasedSecurityStatus property as PowerShell
// prints it: a number (0 off, 1 enabled, 2 running) on its own line, a text exactly as
// it is, or null when the machine has no DeviceGuard class. `hang`: the query never
// answers.
struct SimDeviceGuard {
  json::Value vbs_status = json::Value(0);
  bool hang = false;

  bool operator==(const SimDeviceGuard&) const = default;
};

// One CPU Set of the processor topology, as GetSystemCpuSetInformation reports it.
// `logical_index` counts within the group; the id is the system's own, never the
// index.
struct SimCpuSet {
  std::uint32_t id = 0;
  std::uint16_t group = 0;
  std::uint8_t logical_index = 0;
  std::uint8_t core_index = 0;
  std::uint8_t last_level_cache_index = 0;
  std::uint8_t numa_node_index = 0;
  std::uint8_t efficiency_class = 0;
  std::uint8_t scheduling_class = 0;
  // The power manager parked the processor; the CPU Set is set aside (allocated) for
  // a process, as a game-mode or a real-time audio component does.
  bool parked = false;
  bool allocated = false;
  // How fast a thread runs here relative to the machine's reference processor, and
  // how much later than asked a thread restricted here wakes (100-ns units).
  double relative_speed = 1.0;
  std::uint32_t extra_wake_latency = 0;

  bool operator==(const SimCpuSet&) const = default;
};

// Physical memory and its lists, in bytes. Working sets are the processes' own;
// what regrows is taken from `free`. Available memory is free plus standby.
struct SimMemory {
  std::uint64_t total_physical = 0;
  std::uint64_t page_file = 0;
  std::uint64_t free = 0;
  std::uint64_t standby = 0;
  std::uint64_t standby_low_priority = 0;
  std::uint64_t modified = 0;
  std::uint64_t file_cache = 0;
  // Commit charged beyond the processes' private bytes (kernel, drivers).
  std::uint64_t system_commit = 0;
  // The share of trimmed pages that were written to and go to the modified list.
  double dirty_share = 0;

  bool operator==(const SimMemory&) const = default;
};

// The graphics adapter: whether there is one and which scheduling priority classes
// its driver refuses.
struct SimGpu {
  bool present = true;
  std::string adapter = "";
  std::vector<std::int32_t> refused_priority_classes;

  bool operator==(const SimGpu&) const = default;
};

// The presents one process made through its swap chains, as the graphics kernel
// reports them to a trace: each present's time (FILETIME of the presenting process's
// clock), everything up to `through_filetime` already in, and whether the process's
// swap chains are gone (no present follows).
struct SimPresentLog {
  std::uint32_t pid = 0;
  std::uint64_t creation_filetime = 0;
  std::vector<std::uint64_t> presents;
  std::uint64_t through_filetime = 0;
  bool closed = false;

  bool operator==(const SimPresentLog&) const = default;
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

inline constexpr const char* kDefaultProcessorIdentifier = "Intel64 Family 6 Model 183 Stepping 1, GenuineIntel";
inline constexpr const char* kDefaultProcessorArchitecture = "AMD64";

struct MachineState {
  std::string profile_name;
  std::string computer_name;
  std::string user_name;
  std::string user_domain;
  SimProgram program;
  // The user's next answers to installer windows, first first.
  std::vector<SimInstallerAnswer> installer_answers;
  // The programs the shell started (ShellExecuteW), oldest first.
  std::vector<SimShellRun> installer_runs;
  // Each user's data-protection secret (DPAPI), made when first needed.
  std::vector<SimUserProtectionKey> protection_keys;
  std::vector<SimProcess> processes;
  // Processes that ended, newest last: a handle opened before the end still reads
  // their times and exit code. Only the most recent ones are kept.
  std::vector<SimProcess> exited_processes;
  std::vector<SimWindow> windows;
  std::optional<std::uint64_t> foreground_window;
  std::uint32_t next_pid = 1000;
  // Ids handed to programs being started that have not joined the machine yet (the
  // newest few): on Windows the process exists from its creation, so a lookup of one
  // waits for it rather than failing.
  std::vector<std::uint32_t> starting_pids;
  std::uint64_t next_window_handle = 0x10000;
  std::vector<SimRegistryKey> registry;
  SimTimerState timer;
  std::vector<SimDevice> devices;
  SimMouse mouse;
  SimBoot boot;
  SimDeviceGuard device_guard;
  std::vector<SimService> services;
  SimPowerState power;
  std::vector<SimNetAdapter> network_adapters;
  // The network beyond the adapters: how the vendor's release site answers.
  SimReleaseServer release_server;
  // The interface table and the outside hosts this machine's network reaches.
  SimNetwork network;
  std::vector<SimScheduledTask> scheduled_tasks;
  SimMemoryAgent memory_agent;
  // Every logical processor, in processor order (group, then index).
  std::vector<SimCpuSet> cpu_sets;
  // The processor as the environment names it (PROCESSOR_IDENTIFIER, ..._ARCHITECTURE).
  std::string processor_identifier = kDefaultProcessorIdentifier;
  std::string processor_architecture = kDefaultProcessorArchitecture;
  // The brand text CPUID answers over its three brand leaves; empty: the processor has
  // no brand leaves.
  std::string processor_brand;
  SimMemory memory;
  SimGpu gpu;
  SimTraceState traces;
  std::vector<SimPresentLog> present_logs;
  // The PawnIO driver (absent: not installed) and the firmware (absent: no SMBIOS).
  std::optional<SimPawnIo> pawnio;
  std::optional<SimFirmware> firmware;
  // The storage beyond the system drive's host folder (sim_storage_state.h).
  std::vector<SimVolume> volumes;
  std::vector<SimReparsePoint> reparse_points;
  std::vector<SimAccessRule> access_rules;
  std::vector<SimWriteRule> write_rules;
  std::vector<SimFolderHold> folder_holds;
  // The WebView2 runtime installed on the machine: its version text; nullopt: none.
  std::optional<std::string> webview2_runtime = std::string("120.0.2210.91");
  SimWebView2Installer webview2_installer;
  SimAudio audio;
  SimOsVersion os;

  bool operator==(const MachineState&) const = default;
};

}  // namespace kova::platform::sim

#include "core/result.h"

namespace kova::platform::sim {

// The machine's JSON form (a profile, an export).
std::string encode_machine_state(const MachineState& state);
Result<MachineState> decode_machine_state(std::string_view text);

}  // namespace kova::platform::sim
