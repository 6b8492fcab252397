/*
 * Maps the machine's state to JSON and back through one declarative layout per record type. Each
 * layout ties a JSON member name to a struct field and says whether the member is required, has a
 * default or may be absent, and the same layout serves both directions. The records nest: the
 * machine holds processes, which hold threads, which hold workloads. encode_machine_state and
 * decode_machine_state at the end start from the outermost record. The quoted names are the stored
 * format, so renaming one stops existing profiles from being read as before.
 */
#include "json/json.h"
#include "platform/registry.h"
#include "platform/sim/machine_state.h"
#include "platform/sim/registry_data_json.h"
#include "platform/sim/system_state_json.h"

namespace kova::json {

using platform::sim::MachineState;
using platform::sim::SimProcess;
using platform::sim::SimWindow;
using platform::sim::SimRegistryKey;
using platform::sim::SimRegistryValue;
using platform::sim::SimTimerRequest;
using platform::sim::SimTimerState;
using platform::sim::SimDevice;
using platform::sim::SimBoot;
using platform::sim::SimMemoryAgent;
using platform::sim::SimScheduledTask;
using platform::sim::SimProtection;
using platform::sim::SimLoadPhase;
using platform::sim::SimWorkload;
using platform::sim::SimThread;
using platform::sim::SimIoRate;
using platform::sim::SimIoTotals;

// C++ wants a specialization declared before its first use, so enums and inner records stand above
// the records that hold them.
template <>
struct Enum<SimProtection> {
  // The texts are the JSON form and need not match the enumerators: "protected" is a C++ keyword,
  // so its enumerator is protected_process.
  static constexpr std::pair<std::string_view, SimProtection> variants[] = {
      {"none", SimProtection::none},
      {"protected", SimProtection::protected_process},
      {"deny_all", SimProtection::deny_all},
      {"anti_cheat", SimProtection::anti_cheat}};
};

template <>
struct Record<SimLoadPhase> {
  static auto layout() {
    // Both members are required: a phase has no default length or load to fall back on.
    return record<SimLoadPhase>("SimLoadPhase", field("seconds", &SimLoadPhase::seconds),
                                field("load", &SimLoadPhase::load));
  }
};

template <>
struct Record<SimWorkload> {
  static auto layout() {
    // {"load": 60} is a steady load without phases, and {} decodes to a load of 0 without phases,
    // an idle thread.
    return record<SimWorkload>("SimWorkload", field_or("load", &SimWorkload::load, 0.0),
                               field_or("phases", &SimWorkload::phases, {}));
  }
};

template <>
struct Record<SimThread> {
  static auto layout() {
    // Only the tid is required. {"tid": 8} decodes to priority 0, an idle workload and zero for
    // the times and counters.
    return record<SimThread>("SimThread", field("tid", &SimThread::tid),
                             field_or("creation_filetime", &SimThread::creation_filetime, 0ull),
                             field_or("exit_filetime", &SimThread::exit_filetime, 0ull),
                             field_or("priority", &SimThread::priority, 0),
                             field_or("workload", &SimThread::workload, {}),
                             field_or("cpu_before", &SimThread::cpu_before, 0ull),
                             field_or("workload_since", &SimThread::workload_since, 0ull));
  }
};

template <>
struct Record<SimIoRate> {
  static auto layout() {
    // Rates are fractional numbers, while SimIoTotals below counts whole bytes. A rate left out is
    // 0, so {"read_bytes_per_s": 1000} reads and does nothing else.
    return record<SimIoRate>("SimIoRate", field_or("read_bytes_per_s", &SimIoRate::read_bytes_per_s, 0.0),
                             field_or("write_bytes_per_s", &SimIoRate::write_bytes_per_s, 0.0),
                             field_or("other_bytes_per_s", &SimIoRate::other_bytes_per_s, 0.0));
  }
};

template <>
struct Record<SimIoTotals> {
  static auto layout() {
    return record<SimIoTotals>("SimIoTotals", field_or("read_bytes", &SimIoTotals::read_bytes, 0ull),
                               field_or("write_bytes", &SimIoTotals::write_bytes, 0ull),
                               field_or("other_bytes", &SimIoTotals::other_bytes, 0ull));
  }
};

template <>
struct Record<SimProcess> {
  static auto layout() {
    // A pid and an exe_name are enough for a process: {"pid": 4, "exe_name": "System"} decodes to
    // session 1, not elevated, unprotected and with no threads. A profile that wants a process in
    // session 0, where Windows runs its services, has to write session_id itself. The defaults for
    // session_id and priority_class repeat the initializers in SimProcess; change both together,
    // or a decoded process will differ from one built in code. An absent "privileges" stays
    // distinct from one that is given.
    return record<SimProcess>("SimProcess", field("pid", &SimProcess::pid),
                              field_or("parent_pid", &SimProcess::parent_pid, 0u),
                              field("exe_name", &SimProcess::exe_name),
                              field_or("image_path", &SimProcess::image_path, ""),
                              field_or("creation_filetime", &SimProcess::creation_filetime, 0ull),
                              field_or("session_id", &SimProcess::session_id, 1u),
                              field_or("deny_limited_query", &SimProcess::deny_limited_query, false),
                              field_or("is_self", &SimProcess::is_self, false),
                              field_or("elevated", &SimProcess::elevated, false),
                              field_or("priority_class", &SimProcess::priority_class, 0x20u),
                              field_or("power_throttling_control", &SimProcess::power_throttling_control, 0u),
                              field_or("power_throttling_state", &SimProcess::power_throttling_state, 0u),
                              field_or("protection", &SimProcess::protection, SimProtection::none),
                              field_or("access_filter", &SimProcess::access_filter, 0u),
                              field_or("thread_access_filter", &SimProcess::thread_access_filter, 0u),
                              field_or("exit_filetime", &SimProcess::exit_filetime, 0ull),
                              field_or("exit_code", &SimProcess::exit_code, 0u),
                              field_or("threads", &SimProcess::threads, {}),
                              field_or("io_rate", &SimProcess::io_rate, {}),
                              field_or("io_before", &SimProcess::io_before, {}),
                              field_or("io_since", &SimProcess::io_since, 0ull),
                              field_or("retired_kernel", &SimProcess::retired_kernel, 0ull),
                              field_or("retired_user", &SimProcess::retired_user, 0ull),
                              optional_field("privileges", &SimProcess::privileges));
  }
};

template <>
struct Record<SimWindow> {
  static auto layout() {
    // The pid is not checked here against the process list, so a window may name a process the
    // profile lacks.
    return record<SimWindow>("SimWindow", field("handle", &SimWindow::handle), field("pid", &SimWindow::pid),
                             field_or("visible", &SimWindow::visible, true),
                             field_or("minimized", &SimWindow::minimized, false),
                             field_or("title", &SimWindow::title, ""));
  }
};

// A registry value has its own codec in place of a field layout, and both directions go to the
// registry data functions. A change to the JSON form there has to be made in the decoder and the
// encoder alike.
template <>
struct Codec<SimRegistryValue> {
  static Decoded<SimRegistryValue> decode(const Value& v) {
    return platform::sim::decode_registry_value(v);
  }
  static Value encode(const SimRegistryValue& value) { return platform::sim::encode_registry_value(value); }
};

template <>
struct Record<SimRegistryKey> {
  static auto layout() {
    // A key without "values" is an existing but empty key, and a deny_access of 0 refuses no
    // rights.
    return record<SimRegistryKey>("SimRegistryKey", field("root", &SimRegistryKey::root),
                                  field("path", &SimRegistryKey::path),
                                  field_or("values", &SimRegistryKey::values, {}),
                                  field_or("deny_access", &SimRegistryKey::deny_access, 0u));
  }
};

template <>
struct Record<SimTimerRequest> {
  static auto layout() {
    return record<SimTimerRequest>("SimTimerRequest", field("pid", &SimTimerRequest::pid),
                                   field("value", &SimTimerRequest::value));
  }
};

template <>
struct Record<SimTimerState> {
  static auto layout() {
    // Times are in 100-ns units, so a larger number is a coarser timer: maximum 156250 is 15.625
    // ms and minimum 5000 is 0.5 ms. The counter frequency is in ticks per second, where
    // 10,000,000 makes one tick 100 ns. These defaults repeat the initializers of SimTimerState
    // and have to change with them.
    return record<SimTimerState>("SimTimerState", field_or("maximum", &SimTimerState::maximum, 156250u),
                                 field_or("minimum", &SimTimerState::minimum, 5000u),
                                 field_or("default_resolution", &SimTimerState::default_resolution, 156250u),
                                 field_or("requests", &SimTimerState::requests, {}),
                                 field_or("wake_jitter", &SimTimerState::wake_jitter, 0u),
                                 field_or("counter_frequency", &SimTimerState::counter_frequency,
                                          std::int64_t{10'000'000}));
  }
};

template <>
struct Record<SimDevice> {
  static auto layout() {
    // With an instance_id alone a device is present, has no problem and can deliver
    // message-signalled interrupts, though its driver does not ask for them. boot_msi_supported is
    // optional because 0 is a real value: 0 means the driver's setup writes 0 at every start,
    // absent means it writes nothing.
    return record<SimDevice>("SimDevice", field("instance_id", &SimDevice::instance_id),
                             field_or("present", &SimDevice::present, true),
                             field_or("problem", &SimDevice::problem, 0u),
                             field_or("start_problem", &SimDevice::start_problem, 0u),
                             field_or("msi_capable", &SimDevice::msi_capable, true),
                             field_or("msi_by_default", &SimDevice::msi_by_default, false),
                             optional_field("boot_msi_supported", &SimDevice::boot_msi_supported),
                             field_or("msi_in_force", &SimDevice::msi_in_force, false));
  }
};

template <>
struct Record<SimBoot> {
  static auto layout() {
    // A profile that leaves out "boot" gets zero for both, the state of a machine that has not
    // started yet.
    return record<SimBoot>("SimBoot", field_or("started_unix_ms", &SimBoot::started_unix_ms, 0ull),
                           field_or("count", &SimBoot::count, 0u));
  }
};

template <>
struct Record<SimScheduledTask> {
  static auto layout() {
    // A task without "run_level" decodes as "LIMITED", while a SimScheduledTask built in code
    // starts with an empty run_level, so code that creates tasks has to set it.
    return record<SimScheduledTask>(
        "SimScheduledTask", field("name", &SimScheduledTask::name), field("command", &SimScheduledTask::command),
        field_or("schedule", &SimScheduledTask::schedule, ""), field_or("run_as", &SimScheduledTask::run_as, ""),
        field_or("run_level", &SimScheduledTask::run_level, "LIMITED"),
        field_or("delay", &SimScheduledTask::delay, ""),
        field_or("interactive", &SimScheduledTask::interactive, false),
        field_or("enabled", &SimScheduledTask::enabled, true));
  }
};

template <>
struct Record<SimMemoryAgent> {
  static auto layout() {
    // An empty object leaves memory compression on.
    return record<SimMemoryAgent>("SimMemoryAgent",
                                  field_or("memory_compression", &SimMemoryAgent::memory_compression, true));
  }
};

template <>
struct Record<MachineState> {
  static auto layout() {
    // The smallest profile gives the four names and "processes", which may be an empty list.
    // Anything else left out takes its default. next_pid is then 1000 whatever pids the processes
    // use, since nothing here compares the two; a profile with pids from 1000 up should give
    // next_pid as well. foreground_window is optional, so having no window in front needs no
    // special handle value. Services, power and network adapters take their layouts from an
    // included header.
    return record<MachineState>(
        "MachineState", field("profile_name", &MachineState::profile_name),
        field("computer_name", &MachineState::computer_name), field("user_name", &MachineState::user_name),
        field("user_domain", &MachineState::user_domain), field("processes", &MachineState::processes),
        field_or("exited_processes", &MachineState::exited_processes, {}),
        field_or("windows", &MachineState::windows, {}),
        optional_field("foreground_window", &MachineState::foreground_window),
        field_or("next_pid", &MachineState::next_pid, 1000u),
        field_or("next_window_handle", &MachineState::next_window_handle, 0x10000ull),
        field_or("registry", &MachineState::registry, {}), field_or("timer", &MachineState::timer, {}),
        field_or("devices", &MachineState::devices, {}), field_or("boot", &MachineState::boot, {}),
        field_or("services", &MachineState::services, {}), field_or("power", &MachineState::power, {}),
        field_or("network_adapters", &MachineState::network_adapters, {}),
        field_or("scheduled_tasks", &MachineState::scheduled_tasks, {}),
        field_or("memory_agent", &MachineState::memory_agent, {}));
  }
};

}  // namespace kova::json

namespace kova::platform::sim {

std::string encode_machine_state(const MachineState& state) { return json::to_pretty(state); }

// Text that does not fit the layouts comes back as an error in the Result, not as a partly filled
// state. Links between records, such as the pid of a timer request, are not checked here.
Result<MachineState> decode_machine_state(std::string_view text) { return json::decode_text<MachineState>(text); }

}  // namespace kova::platform::sim
