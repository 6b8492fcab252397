/*
 * Turns the simulated machine state, and the records inside it, into JSON text and back. Each
 * record type lists its JSON names, member pointers and fallbacks once in a layout. The members of
 * MachineState are split into areas, and one list per area drives encoding, decoding, comparing
 * and copying that area, while the lists joined together form the record of the whole state. A
 * runtime area value becomes a compile-time tag in visit_area, which picks the matching list.
 * Reading a whole state also adjusts entries in an older form and then installs the profile's
 * drivers, steps that reading a single area does not take. Records that arrive in outside requests
 * go through a stricter path that refuses members the record does not read.
 */
#include <algorithm>

#include "core/text.h"
#include "json/json.h"
#include "platform/registry.h"
#include "platform/sim/drivers/driver_state_json.h"
#include "platform/sim/drivers/pawnio_service.h"
#include "platform/sim/firmware/firmware_state_json.h"
#include "platform/sim/network/network_state_json.h"
#include "platform/sim/audio/audio_state_json.h"
#include "platform/sim/storage/storage_state_json.h"
#include "platform/sim/machine/machine_area_json.h"
#include "platform/sim/machine/machine_state.h"
#include "platform/sim/machine/unread_members.h"
#include "platform/sim/processes/sim_process_json.h"
#include "platform/sim/registry/registry_data_json.h"
#include "platform/sim/security/data_protection_state_json.h"
#include "platform/sim/desktop/shell_execute_state_json.h"
#include "platform/sim/services/system_state_json.h"
#include "platform/sim/trace/trace_state_json.h"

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
using platform::sim::SimMouse;
using platform::sim::SimMemoryAgent;
using platform::sim::SimDeviceGuard;
using platform::sim::SimScheduledTask;
using platform::sim::SimProtection;
using platform::sim::SimLoadPhase;
using platform::sim::SimWorkload;
using platform::sim::SimThread;
using platform::sim::SimIoRate;
using platform::sim::SimIoTotals;
using platform::sim::SimGroupAffinity;
using platform::sim::SimCpuSet;
using platform::sim::SimWorkingSet;
using platform::sim::SimMemory;
using platform::sim::SimGpu;
using platform::sim::SimPresentLog;

template <>
struct Record<SimWorkingSet> {
  static auto layout() {
    using W = SimWorkingSet;
    // Every member has a fallback, so a state may give only the figures it cares about: an object
    // with just "bytes" leaves the floor, the peak and the regrowth rate at zero and the list of
    // scripted trims empty.
    return record<W>("SimWorkingSet", field_or("bytes", &W::bytes, 0ull), field_or("full", &W::full, 0ull),
                     field_or("floor", &W::floor, 0ull), field_or("peak", &W::peak, 0ull),
                     field_or("regrowth_bytes_per_s", &W::regrowth_bytes_per_s, 0.0),
                     field_or("since", &W::since, 0ull), field_or("page_faults", &W::page_faults, 0ull),
                     field_or("private_bytes", &W::private_bytes, 0ull),
                     field_or("scripted_trims", &W::scripted_trims, std::vector<std::uint64_t>{}));
  }
};

template <>
struct Record<SimMemory> {
  static auto layout() {
    using M = SimMemory;
    // The sizes are whole numbers, but dirty_share is a fraction type with fallback 0.0. Nothing
    // here checks the figures against each other, so a state with free above total_physical is
    // read as given.
    return record<M>("SimMemory", field_or("total_physical", &M::total_physical, 0ull),
                     field_or("page_file", &M::page_file, 0ull), field_or("free", &M::free, 0ull),
                     field_or("standby", &M::standby, 0ull),
                     field_or("standby_low_priority", &M::standby_low_priority, 0ull),
                     field_or("modified", &M::modified, 0ull), field_or("file_cache", &M::file_cache, 0ull),
                     field_or("system_commit", &M::system_commit, 0ull),
                     field_or("dirty_share", &M::dirty_share, 0.0));
  }
};

template <>
struct Record<SimGpu> {
  static auto layout() {
    // An object that leaves out "present" describes an adapter that is there, so a machine without
    // one must say false. No priority class is refused unless the state lists it.
    return record<SimGpu>("SimGpu", field_or("present", &SimGpu::present, true),
                          field_or("adapter", &SimGpu::adapter, ""),
                          field_or("refused_priority_classes", &SimGpu::refused_priority_classes, {}));
  }
};

template <>
struct Record<SimPresentLog> {
  static auto layout() {
    using L = SimPresentLog;
    // Both pid and creation_filetime are given without a fallback, because Windows reuses process
    // ids and a pid alone could match a later process. The list of presents may be left out, which
    // gives an empty log that is not closed.
    return record<L>("SimPresentLog", field("pid", &L::pid), field("creation_filetime", &L::creation_filetime),
                     field_or("presents", &L::presents, {}), field_or("through_filetime", &L::through_filetime, 0ull),
                     field_or("closed", &L::closed, false));
  }
};

template <>
struct Enum<SimProtection> {
  // These strings are the spelling in state files, so changing one stops existing files from being
  // read. The text "protected" maps to protected_process because protected is a C++ keyword and
  // cannot name an enumerator.
  static constexpr std::pair<std::string_view, SimProtection> variants[] = {
      {"none", SimProtection::none},
      {"protected", SimProtection::protected_process},
      {"deny_all", SimProtection::deny_all},
      {"anti_cheat", SimProtection::anti_cheat}};
};

template <>
struct Record<SimLoadPhase> {
  static auto layout() {
    // A phase needs both its length and its load, as neither has a fallback that would make sense
    // for the other.
    return record<SimLoadPhase>("SimLoadPhase", field("seconds", &SimLoadPhase::seconds),
                                field("load", &SimLoadPhase::load));
  }
};

template <>
struct Record<SimWorkload> {
  static auto layout() {
    // A workload may be a steady load, a list of phases, both or neither. An empty object gives
    // load 0.0 and no phases.
    return record<SimWorkload>("SimWorkload", field_or("load", &SimWorkload::load, 0.0),
                               field_or("phases", &SimWorkload::phases, {}));
  }
};

template <>
struct Record<SimGroupAffinity> {
  static auto layout() {
    // Only the mask must be given. The group falls back to 0, so {"mask": 3} names the two lowest
    // bits of group 0.
    return record<SimGroupAffinity>("SimGroupAffinity", field_or("group", &SimGroupAffinity::group, std::uint16_t{0}),
                                    field("mask", &SimGroupAffinity::mask));
  }
};

template <>
struct Record<SimCpuSet> {
  static auto layout() {
    using C = SimCpuSet;
    // The id, logical_index and core_index have no fallback, since a shared default would make
    // separate entries look like the same processor. The rest describe a plain one: group 0, cache
    // and node 0, not parked, not allocated, relative speed 1.0. For example, {"id": 256,
    // "logical_index": 0, "core_index": 0} is a full entry.
    return record<C>("SimCpuSet", field("id", &C::id), field_or("group", &C::group, std::uint16_t{0}),
                     field("logical_index", &C::logical_index), field("core_index", &C::core_index),
                     field_or("last_level_cache_index", &C::last_level_cache_index, std::uint8_t{0}),
                     field_or("numa_node_index", &C::numa_node_index, std::uint8_t{0}),
                     field_or("efficiency_class", &C::efficiency_class, std::uint8_t{0}),
                     field_or("scheduling_class", &C::scheduling_class, std::uint8_t{0}),
                     field_or("parked", &C::parked, false), field_or("allocated", &C::allocated, false),
                     field_or("relative_speed", &C::relative_speed, 1.0),
                     field_or("extra_wake_latency", &C::extra_wake_latency, 0u));
  }
};

template <>
struct Record<SimThread> {
  static auto layout() {
    // No member is required, so an empty object is a valid thread. The last three are optional
    // rather than given a fallback, which keeps "not set" apart from a real value: a
    // pinned_priority of 0 is not the same as no pinned priority, while a missing priority simply
    // reads as 0.
    return record<SimThread>("SimThread", field_or("tid", &SimThread::tid, 0u),
                             field_or("creation_filetime", &SimThread::creation_filetime, 0ull),
                             field_or("exit_filetime", &SimThread::exit_filetime, 0ull),
                             field_or("priority", &SimThread::priority, 0),
                             field_or("workload", &SimThread::workload, {}),
                             field_or("cpu_before", &SimThread::cpu_before, 0ull),
                             field_or("workload_since", &SimThread::workload_since, 0ull),
                             field_or("selected_cpu_sets", &SimThread::selected_cpu_sets, {}),
                             optional_field("group_affinity", &SimThread::group_affinity),
                             optional_field("pinned_priority", &SimThread::pinned_priority),
                             optional_field("held_group_affinity", &SimThread::held_group_affinity));
  }
};

template <>
struct Record<SimIoRate> {
  static auto layout() {
    // Rates are floating point, unlike the byte counts of SimIoTotals, so a rate below one byte
    // per second can be stated.
    return record<SimIoRate>("SimIoRate", field_or("read_bytes_per_s", &SimIoRate::read_bytes_per_s, 0.0),
                             field_or("write_bytes_per_s", &SimIoRate::write_bytes_per_s, 0.0),
                             field_or("other_bytes_per_s", &SimIoRate::other_bytes_per_s, 0.0));
  }
};

template <>
struct Record<SimIoTotals> {
  static auto layout() {
    // Totals are 64-bit whole numbers and start at zero when left out. SimProcess keeps one of
    // these as io_before, next to the io_rate and the io_since time.
    return record<SimIoTotals>("SimIoTotals", field_or("read_bytes", &SimIoTotals::read_bytes, 0ull),
                               field_or("write_bytes", &SimIoTotals::write_bytes, 0ull),
                               field_or("other_bytes", &SimIoTotals::other_bytes, 0ull));
  }
};
using platform::sim::SimProgram;

template <>
struct Record<platform::sim::SimStutter> {
  static auto layout() {
    using platform::sim::SimStutter;
    // Both the interval and the length must be given, in seconds and milliseconds as the names
    // say. The cause is free text and may be left out.
    return record<SimStutter>("SimStutter", field("every_s", &SimStutter::every_s), field("ms", &SimStutter::ms),
                              field_or("cause", &SimStutter::cause, ""));
  }
};

template <>
struct Record<platform::sim::SimFrameModel> {
  static auto layout() {
    using platform::sim::SimFrameModel;
    // Only frame_ms is required. With the other members left out, the model has no jitter, no
    // stutters and seed 0.
    return record<SimFrameModel>("SimFrameModel", field("frame_ms", &SimFrameModel::frame_ms),
                                 field_or("jitter_ms", &SimFrameModel::jitter_ms, 0.0),
                                 field_or("stutters", &SimFrameModel::stutters, {}),
                                 field_or("seed", &SimFrameModel::seed, 0ull));
  }
};

template <>
struct Record<SimProcess> {
  static auto layout() {
    // Just pid and exe_name are required. For example, {"pid": 40, "exe_name": "a.exe"} reads as a
    // process with parent 0 in session 1, not elevated, priority_class 0x20, io_priority 2,
    // memory_priority 5 and gpu_priority 2. Optional members such as privileges and frames stay
    // unset when missing, which differs from an empty value. The JSON name "affinity" belongs to
    // the member affinity_mask, so a search for one will not find the other. A change to a
    // fallback changes the meaning of every stored state that leaves the member out.
    return record<SimProcess>("SimProcess", field("pid", &SimProcess::pid),
                              field_or("parent_pid", &SimProcess::parent_pid, 0u),
                              field("exe_name", &SimProcess::exe_name),
                              field_or("image_path", &SimProcess::image_path, ""),
                              field_or("creation_filetime", &SimProcess::creation_filetime, 0ull),
                              field_or("session_id", &SimProcess::session_id, 1u),
                              field_or("deny_limited_query", &SimProcess::deny_limited_query, false),
                              field_or("host_process", &SimProcess::host_process, false),
                              field_or("host_pid", &SimProcess::host_pid, 0u),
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
                              optional_field("privileges", &SimProcess::privileges),
                              field_or("default_cpu_sets", &SimProcess::default_cpu_sets, {}),
                              optional_field("affinity", &SimProcess::affinity_mask),
                              field_or("io_priority", &SimProcess::io_priority, 2u),
                              field_or("memory_priority", &SimProcess::memory_priority, 5u),
                              field_or("gpu_priority", &SimProcess::gpu_priority, 2),
                              field_or("working_set", &SimProcess::working_set, {}),
                              optional_field("frames", &SimProcess::frames));
  }
};

template <>
struct Record<SimWindow> {
  static auto layout() {
    // The handle and the owning pid are required because other parts of the state refer to windows
    // through them: foreground_window holds a handle, and windows are dropped by pid when their
    // process is removed. A window is visible and not minimized unless stated otherwise.
    return record<SimWindow>("SimWindow", field("handle", &SimWindow::handle), field("pid", &SimWindow::pid),
                             field_or("visible", &SimWindow::visible, true),
                             field_or("minimized", &SimWindow::minimized, false),
                             field_or("title", &SimWindow::title, ""));
  }
};

// Registry values use a Codec and not a Record, since their JSON form is handled by a pair of
// functions shared with the registry data code. SimRegistryKey reaches them through its list of
// values.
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
    // The root and path together identify a key, so neither has a fallback. A key with no "values"
    // is still a key, one that exists and is empty.
    return record<SimRegistryKey>("SimRegistryKey", field("root", &SimRegistryKey::root),
                                  field("path", &SimRegistryKey::path),
                                  field_or("values", &SimRegistryKey::values, {}),
                                  field_or("deny_access", &SimRegistryKey::deny_access, 0u));
  }
};

template <>
struct Record<SimTimerRequest> {
  static auto layout() {
    // The pid ties the request to its process, and adopt_marked_program_process uses it to drop
    // the requests of a run that has ended.
    return record<SimTimerRequest>("SimTimerRequest", field("pid", &SimTimerRequest::pid),
                                   field("value", &SimTimerRequest::value));
  }
};

template <>
struct Record<SimTimerState> {
  static auto layout() {
    // These fallbacks apply when a timer object is given but leaves members out. A state with no
    // "timer" at all gets the {} fallback in the timer area instead, which comes from the
    // initializers of SimTimerState, so keep the two in step. The fallback of default_resolution
    // equals that of maximum.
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
    // Only instance_id is required. A device left at its fallbacks is present, has problem 0 and
    // can use MSI, but does not use it by default. As boot_msi_supported is optional, a device for
    // which nothing was recorded stays distinct from one recorded as false.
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
    // An empty object gives a start time of 0 and a count of 0.
    return record<SimBoot>("SimBoot", field_or("started_unix_ms", &SimBoot::started_unix_ms, 0ull),
                           field_or("count", &SimBoot::count, 0u));
  }
};

template <>
struct Record<SimMouse> {
  static auto layout() {
    // A mouse at its fallbacks has a rate of 1000 Hz but is not moving. The jitter is in
    // microseconds and the pause in milliseconds, so the two numbers cannot be compared directly.
    return record<SimMouse>("SimMouse", field_or("rate_hz", &SimMouse::rate_hz, 1000u),
                            field_or("moving", &SimMouse::moving, false),
                            field_or("jitter_us", &SimMouse::jitter_us, 0u),
                            field_or("pause_ms", &SimMouse::pause_ms, 0u),
                            field_or("since_filetime", &SimMouse::since_filetime, std::uint64_t{0}));
  }
};

template <>
struct Record<SimScheduledTask> {
  static auto layout() {
    // The name and command are required. The battery flags, the "PT72H" limit, "IgnoreNew",
    // priority 7 and enabled match the defaults of the Windows Task Scheduler schema, so a task
    // that leaves them out reads as a plain Windows task does. "PT72H" is a duration of 72 hours
    // in ISO 8601 form.
    return record<SimScheduledTask>(
        "SimScheduledTask", field("name", &SimScheduledTask::name), field("command", &SimScheduledTask::command),
        field_or("schedule", &SimScheduledTask::schedule, ""), field_or("run_as", &SimScheduledTask::run_as, ""),
        field_or("run_level", &SimScheduledTask::run_level, "LIMITED"),
        field_or("delay", &SimScheduledTask::delay, ""),
        field_or("interactive", &SimScheduledTask::interactive, false),
        field_or("enabled", &SimScheduledTask::enabled, true),
        field_or("disallow_start_if_on_batteries", &SimScheduledTask::disallow_start_if_on_batteries, true),
        field_or("stop_if_going_on_batteries", &SimScheduledTask::stop_if_going_on_batteries, true),
        field_or("execution_time_limit", &SimScheduledTask::execution_time_limit, "PT72H"),
        field_or("multiple_instances_policy", &SimScheduledTask::multiple_instances_policy, "IgnoreNew"),
        field_or("priority", &SimScheduledTask::priority, 7));
  }
};

template <>
struct Record<SimDeviceGuard> {
  static auto layout() {
    // The fallback of vbs_status is a JSON value holding 0 and not a bare integer, because the
    // member carries JSON itself.
    return record<SimDeviceGuard>("SimDeviceGuard",
                                  field_or("vbs_status", &SimDeviceGuard::vbs_status, Value(0)),
                                  field_or("hang", &SimDeviceGuard::hang, false));
  }
};

template <>
struct Record<SimMemoryAgent> {
  static auto layout() {
    // Memory compression counts as on unless the state says false.
    return record<SimMemoryAgent>("SimMemoryAgent",
                                  field_or("memory_compression", &SimMemoryAgent::memory_compression, true));
  }
};

template <>
struct Record<SimProgram> {
  static auto layout() {
    // Unlike SimProcess, nothing is required here, not even exe_name. The members are the five
    // that adopt_marked_program_process carries over from a marked process entry, with the same
    // fallbacks for the ones both records may leave out.
    return record<SimProgram>("SimProgram", field_or("exe_name", &SimProgram::exe_name, ""),
                              field_or("image_path", &SimProgram::image_path, ""),
                              field_or("parent_pid", &SimProgram::parent_pid, 0u),
                              field_or("session_id", &SimProgram::session_id, 1u),
                              field_or("elevated", &SimProgram::elevated, false));
  }
};

}  // namespace kova::json

namespace kova::platform::sim {
namespace {

using json::field;
using json::field_or;
using json::optional_field;

// The members of the machine state each area holds, in the form the whole state has
// them: the whole state's record is these lists one after the other.
auto area_fields(std::integral_constant<MachineArea, MachineArea::identity>) {
  // The four names are the only members of the whole state with neither a fallback nor an optional
  // form, so this area cannot be read from an empty object as the others can. Each overload below
  // is chosen by its tag type alone. A member belongs in one area only: listed twice, it would
  // appear twice in the whole record.
  return std::tuple(field("profile_name", &MachineState::profile_name),
                    field("computer_name", &MachineState::computer_name),
                    field("user_name", &MachineState::user_name), field("user_domain", &MachineState::user_domain),
                    field_or("program", &MachineState::program, {}),
                    field_or("installer_answers", &MachineState::installer_answers, {}),
                    field_or("installer_runs", &MachineState::installer_runs, {}),
                    field_or("protection_keys", &MachineState::protection_keys, {}));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::processes>) {
  // Exited processes are kept in a list of their own, apart from the running ones. A state that
  // leaves out next_pid starts from 1000.
  return std::tuple(field_or("processes", &MachineState::processes, {}),
                    field_or("next_pid", &MachineState::next_pid, 1000u),
                    field_or("starting_pids", &MachineState::starting_pids, {}),
                    field_or("exited_processes", &MachineState::exited_processes, {}));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::windows>) {
  // No foreground window is a state of its own, hence the optional member. The next handle starts
  // from 0x10000, which is 65536, when the state does not give one.
  return std::tuple(field_or("windows", &MachineState::windows, {}),
                    optional_field("foreground_window", &MachineState::foreground_window),
                    field_or("next_window_handle", &MachineState::next_window_handle, 0x10000ull));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::registry>) {
  return std::tuple(field_or("registry", &MachineState::registry, {}));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::timer>) {
  return std::tuple(field_or("timer", &MachineState::timer, {}));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::devices>) {
  // The mouse travels with the devices, so copying or replacing this area also replaces the mouse.
  return std::tuple(field_or("devices", &MachineState::devices, {}), field_or("mouse", &MachineState::mouse, {}));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::boot>) {
  // The device guard record belongs to this area too, and a change in it makes same_area report
  // the boot area as different.
  return std::tuple(field_or("boot", &MachineState::boot, {}),
                    field_or("device_guard", &MachineState::device_guard, {}));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::services>) {
  return std::tuple(field_or("services", &MachineState::services, {}));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::power>) {
  return std::tuple(field_or("power", &MachineState::power, {}));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::network_adapters>) {
  // More than the adapters lives here: the release server and the network state are read, compared
  // and copied along with them.
  return std::tuple(field_or("network_adapters", &MachineState::network_adapters, {}),
                    field_or("release_server", &MachineState::release_server, {}),
                    field_or("network", &MachineState::network, {}));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::scheduled_tasks>) {
  return std::tuple(field_or("scheduled_tasks", &MachineState::scheduled_tasks, {}));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::memory_agent>) {
  return std::tuple(field_or("memory_agent", &MachineState::memory_agent, {}));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::processors>) {
  // The two constants are turned into std::string so that the fallback has an owning string type.
  // The brand has no such default and stays empty when left out.
  return std::tuple(field_or("cpu_sets", &MachineState::cpu_sets, {}),
                    field_or("processor_identifier", &MachineState::processor_identifier,
                             std::string(kDefaultProcessorIdentifier)),
                    field_or("processor_architecture", &MachineState::processor_architecture,
                             std::string(kDefaultProcessorArchitecture)),
                    field_or("processor_brand", &MachineState::processor_brand, std::string()));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::memory>) {
  return std::tuple(field_or("memory", &MachineState::memory, {}));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::graphics>) {
  // The present logs are part of this area, so a new log entry counts as a change to graphics even
  // when the adapter is the same.
  return std::tuple(field_or("gpu", &MachineState::gpu, {}),
                    field_or("present_logs", &MachineState::present_logs, {}));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::traces>) {
  return std::tuple(field_or("traces", &MachineState::traces, {}));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::drivers>) {
  // As an optional, an absent "pawnio" stays unset and is not replaced by a default record. The
  // firmware area works the same way.
  return std::tuple(optional_field("pawnio", &MachineState::pawnio));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::firmware>) {
  return std::tuple(optional_field("firmware", &MachineState::firmware));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::storage>) {
  // The fallback of webview2_runtime is a filled optional, so a state that says nothing about the
  // runtime has version 120.0.2210.91 installed rather than none. The other members fall back to
  // empty or default values.
  return std::tuple(field_or("volumes", &MachineState::volumes, {}),
                    field_or("reparse_points", &MachineState::reparse_points, {}),
                    field_or("access_rules", &MachineState::access_rules, {}),
                    field_or("write_rules", &MachineState::write_rules, {}),
                    field_or("folder_holds", &MachineState::folder_holds, {}),
                    field_or("webview2_runtime", &MachineState::webview2_runtime,
                             std::optional<std::string>("120.0.2210.91")),
                    field_or("webview2_installer", &MachineState::webview2_installer, {}));
}
auto area_fields(std::integral_constant<MachineArea, MachineArea::audio>) {
  // The "os" member is stored with audio, so code that tracks changes by area must use the audio
  // area when it alters os.
  return std::tuple(field_or("audio", &MachineState::audio, {}), field_or("os", &MachineState::os, {}));
}

// Builds the record of one area over the whole MachineState type, named after the area. It takes
// no arguments because encode_area and decode_area pass its address as a template argument.
template <MachineArea A>
auto area_layout() {
  return std::apply([](auto... f) { return json::record<MachineState>(area_name(A), f...); },
                    area_fields(std::integral_constant<MachineArea, A>()));
}

template <std::size_t... I>
auto every_area_fields(std::index_sequence<I...>) {
  // The pack expands over the positions in kMachineAreas and joins the lists in that order, so the
  // array decides the order of members in the whole record. An area absent from the array would
  // still work through visit_area but would be left out of the whole state.
  return std::tuple_cat(area_fields(std::integral_constant<MachineArea, kMachineAreas[I]>())...);
}

auto whole_layout() {
  return std::apply([](auto... f) { return json::record<MachineState>("MachineState", f...); },
                    every_area_fields(std::make_index_sequence<kMachineAreas.size()>()));
}

// Calls `use` with the area's compile-time tag.
template <class F>
decltype(auto) visit_area(MachineArea area, F&& use) {
  // The tag gives each branch a different argument type, so `use` is compiled once per area. All
  // those calls must return the same type, as the function has a single deduced return type.
  switch (area) {
#define KOVA_AREA_CASE(name) \
  case MachineArea::name:    \
    return use(std::integral_constant<MachineArea, MachineArea::name>());
    KOVA_AREA_CASE(identity)
    KOVA_AREA_CASE(processes)
    KOVA_AREA_CASE(windows)
    KOVA_AREA_CASE(registry)
    KOVA_AREA_CASE(timer)
    KOVA_AREA_CASE(devices)
    KOVA_AREA_CASE(boot)
    KOVA_AREA_CASE(services)
    KOVA_AREA_CASE(power)
    KOVA_AREA_CASE(network_adapters)
    KOVA_AREA_CASE(scheduled_tasks)
    KOVA_AREA_CASE(processors)
    KOVA_AREA_CASE(memory)
    KOVA_AREA_CASE(graphics)
    KOVA_AREA_CASE(traces)
    KOVA_AREA_CASE(drivers)
    KOVA_AREA_CASE(firmware)
    KOVA_AREA_CASE(storage)
    KOVA_AREA_CASE(audio)
#undef KOVA_AREA_CASE
    case MachineArea::memory_agent:
      // The return for this area stands after the switch, so that every path returns a value. A
      // number that matches no enumerator would also end up there.
      break;
  }
  return use(std::integral_constant<MachineArea, MachineArea::memory_agent>());
}

// Older state files and profiles marked the program's process "is_self": that entry
// says how the program runs, and the run that left it has ended with its windows and
// timer requests.
void adopt_marked_program_process(const json::Value& whole, MachineState& state) {
  // The raw JSON is needed because the SimProcess layout has no "is_self", so the mark is lost in
  // the decoded state. Position i in the JSON array must still match state.processes[i], which is
  // why this runs straight after decoding and before anything reorders the list.
  const json::Value* processes = whole.find("processes");
  if (!processes || !processes->is_array()) return;
  for (std::size_t i = 0; i < processes->size(); ++i) {
    const json::Value* marked = processes->at(i)->find("is_self");
    // Only a true mark counts. An entry without the mark, or with false, is passed over.
    if (!marked || marked->as_bool() != true || i >= state.processes.size()) continue;
    // A copy is taken, not a reference, because the erase below destroys the element while its pid
    // is still needed for the windows and timer requests.
    const SimProcess ended = state.processes[i];
    // The values are assigned by position, so they must follow the order in which SimProgram
    // declares its members. This replaces a "program" given in the same text.
    state.program = {ended.exe_name, ended.image_path, ended.parent_pid, ended.session_id, ended.elevated};
    state.processes.erase(state.processes.begin() + static_cast<std::ptrdiff_t>(i));
    std::erase_if(state.windows, [&](const SimWindow& w) { return w.pid == ended.pid; });
    // The foreground handle must name a window that still exists. If process 40 owned windows 1
    // and 2 and window 2 was in front, both are gone by now and the handle is cleared. If window 3
    // of another process was in front, it stays.
    if (state.foreground_window &&
        std::none_of(state.windows.begin(), state.windows.end(),
                     [&](const SimWindow& w) { return w.handle == *state.foreground_window; }))
      state.foreground_window.reset();
    std::erase_if(state.timer.requests, [&](const SimTimerRequest& r) { return r.pid == ended.pid; });
    // Stops at the first marked entry. After the erase, later JSON positions no longer line up
    // with the process list: entry 3 would now be at 2.
    return;
  }
}

}  // namespace

// Writes only the members of the given area, in compact form. decode_area reads the same text
// back, as both use the same layout.
std::string encode_area(MachineArea area, const MachineState& state) {
  return visit_area(area, [&](auto tag) {
    return json::write_compact(json::detail::encode_record<&area_layout<decltype(tag)::value>>(state));
  });
}

// Reads into a separate state first and moves the members over only after the whole text has
// decoded, so a failure leaves `into` as it was. On success every member of the area is replaced:
// one missing from the text takes its fallback and does not keep its old value. Members of other
// areas are not touched.
Result<void> decode_area(MachineArea area, std::string_view text, MachineState& into) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  // The return type is spelled out because the branches return different types, an unexpected
  // error and an empty result, from which no common type could be deduced.
  return visit_area(area, [&](auto tag) -> Result<void> {
    constexpr auto make = &area_layout<decltype(tag)::value>;
    auto decoded = json::detail::decode_record<MachineState, make>(*value);
    if (!decoded) return std::unexpected(json::to_error(decoded.error()));
    // The decoded object is a full MachineState, but only this area's members came from the text.
    // Walking the area's own fields keeps the defaults in the rest of it from overwriting the
    // other areas.
    json::detail::kept_table<json::detail::Direction::read, make>().layout.fields.apply(
        [&](const auto&... f) { ((into.*f.member = std::move((*decoded).*f.member)), ...); });
    return {};
  });
}

bool same_area(MachineArea area, const MachineState& a, const MachineState& b) {
  return visit_area(area, [&](auto tag) {
    // Compares member by member and stops at the first difference. Every member listed in an area
    // therefore needs an equality operator, down through the types it contains.
    return std::apply([&](const auto&... f) { return ((a.*f.member == b.*f.member) && ...); },
                      area_fields(tag));
  });
}

void copy_area(MachineArea area, const MachineState& from, MachineState& to) {
  visit_area(area, [&](auto tag) {
    // Copies each member of the area and leaves the rest of `to` alone, so after the call
    // same_area on the two states compares freshly copied values.
    std::apply([&](const auto&... f) { ((to.*f.member = from.*f.member), ...); }, area_fields(tag));
  });
}

// Lower-cases both parts because registry names ignore case on Windows, so two spellings of one
// key share a row. For example, root "HKLM" and path "Software\Demo" give "hklm\software\demo".
// The result is for lookup only, as the original spelling is lost.
std::string registry_row_key(const SimRegistryKey& key) {
  return text::ascii_lower(key.root) + "\\" + text::ascii_lower(key.path);
}

// Keeps the root and path as they were spelled, unlike registry_row_key.
std::string encode_registry_key(const SimRegistryKey& key) { return json::to_compact(key); }

Result<SimRegistryKey> decode_registry_key(std::string_view text) { return json::decode_text<SimRegistryKey>(text); }

std::string encode_machine_state(const MachineState& state) {
  // Uses the indented form, where encode_area and encode_registry_key use the compact one.
  return json::write_pretty(json::detail::encode_record<&whole_layout>(state));
}

Result<MachineState> decode_machine_state(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  auto decoded = json::detail::decode_record<MachineState, &whole_layout>(*value);
  if (!decoded) return std::unexpected(json::to_error(decoded.error()));
  // The parsed value is kept until this point because the adoption step needs the marks that
  // decoding dropped. Both steps change the decoded state, so encoding the result may not give
  // back the text that was read.
  adopt_marked_program_process(*value, *decoded);
  install_profile_drivers(*decoded);
  return std::move(*decoded);
}

}  // namespace kova::platform::sim

namespace kova::platform::sim {

namespace {

// A record read from an outside request: every member the request names must be one
// the record reads.
template <class T>
Result<T> read_whole(const json::Value& value) {
  // Decodes first, then encodes the result again and compares it with the request. A member in the
  // request with no counterpart in the new encoding was not read, so a misspelled "prioritty" is
  // reported instead of quietly leaving the fallback in place. Decoding errors are returned before
  // this check.
  auto decoded = json::decode<T>(value);
  if (!decoded) return decoded;
  if (auto unknown = unread_members(value, json::encode(*decoded)); !unknown.empty())
    return fail(unknown_members_message(unknown));
  return decoded;
}

}  // namespace

json::Value process_json(const SimProcess& process) { return json::encode(process); }
Result<SimProcess> process_from_json(const json::Value& value) { return read_whole<SimProcess>(value); }
Result<SimThread> thread_from_json(const json::Value& value) { return read_whole<SimThread>(value); }
Result<SimWorkload> workload_from_json(const json::Value& value) { return read_whole<SimWorkload>(value); }
Result<SimIoRate> io_rate_from_json(const json::Value& value) { return read_whole<SimIoRate>(value); }
// Plain decoding is enough, since a protection is a single name from the variants table and has no
// members that could go unread.
Result<SimProtection> protection_from_json(const json::Value& value) { return json::decode<SimProtection>(value); }
Result<SimWindow> window_from_json(const json::Value& value) { return read_whole<SimWindow>(value); }
Result<SimWorkingSet> working_set_from_json(const json::Value& value) { return read_whole<SimWorkingSet>(value); }
Result<SimGroupAffinity> group_affinity_from_json(const json::Value& value) {
  return read_whole<SimGroupAffinity>(value);
}
// A list of numbers has no member names either, so this also skips the check for unknown members.
Result<std::vector<std::uint32_t>> cpu_set_ids_from_json(const json::Value& value) {
  return json::decode<std::vector<std::uint32_t>>(value);
}

}  // namespace kova::platform::sim
