/*
 * Serves device node lookups and status from the machine's device list, and replays each present
 * device's start at boot. A node number is a position in that list plus one, so locate_devnode and
 * devnode_status agree only while the list keeps its order. start_devices turns registry values
 * into the start problem and the interrupt mode in force, which devnode_status and device() report
 * later. Outside changes go through change_device and do not start the device again.
 */
#include "platform/sim/devices/sim_devices.h"

#include "core/text.h"

#include <algorithm>
#include <cctype>

namespace kova::platform::sim {
namespace {

// A device instance's number in the tree: its place in the machine's device list,
// from 1 (0 is never a valid DEVINST).
std::optional<std::size_t> device_index(const MachineState& s, const std::string& instance_id) {
  // Instance ids match without regard to ASCII case; with duplicates the first entry wins.
  for (std::size_t i = 0; i < s.devices.size(); ++i)
    if (text::equal_ignoring_ascii_case(s.devices[i].instance_id, instance_id)) return i;
  return std::nullopt;
}

// The interrupt mode a start asks for: an MSISupported DWORD overrides the driver's
// default; any other data is ignored by the start, as Windows ignores it.
bool asks_for_msi(const std::optional<RegistryData>& value, bool by_default) {
  if (!value || value->type != reg::kDword || value->bytes.size() != 4) return by_default;
  // One nonzero byte is enough: 00 01 00 00 asks for MSI just as 01 00 00 00 does.
  return (value->bytes[0] | value->bytes[1] | value->bytes[2] | value->bytes[3]) != 0;
}

}  // namespace

std::string msi_properties_path(const std::string& instance_id) {
  return "SYSTEM\\CurrentControlSet\\Enum\\" + instance_id +
         "\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties";
}

SimDevices::SimDevices(SimMachine& machine, SimRegistry& registry)
    : machine_(machine), registry_(registry) {
  // The hook captures this, so the object must outlive every boot the machine may still run.
  machine_.add_boot_hook([this] { start_devices(); });
}

CmResult<DevNode> SimDevices::locate_devnode(const std::string& instance_id) {
  if (auto code = machine_.faults().check("CM_Locate_DevNodeW")) return std::unexpected(*code);
  if (instance_id.empty()) return std::unexpected(cm::kInvalidDeviceId);
  return machine_.with_state(MachineArea::devices, [&](const MachineState& s) -> CmResult<DevNode> {
    const auto index = device_index(s, instance_id);
    // A device that is listed but unplugged gets the same answer as an unknown one.
    if (!index || !s.devices[*index].present) return std::unexpected(cm::kNoSuchDevNode);
    // The device at index 2 becomes node 3, and devnode_status subtracts the one again.
    return DevNode{static_cast<std::uint32_t>(*index + 1)};
  });
}

CmResult<DevNodeStatus> SimDevices::devnode_status(DevNode node) {
  if (auto code = machine_.faults().check("CM_Get_DevNode_Status")) return std::unexpected(*code);
  return machine_.with_state(MachineArea::devices, [&](const MachineState& s) -> CmResult<DevNodeStatus> {
    // Numbers outside the list are invalid nodes; a number inside it whose device is unplugged
    // fails below with a different code.
    if (node.value == 0 || node.value > s.devices.size())
      return std::unexpected(cm::kInvalidDevNode);
    const SimDevice& d = s.devices[node.value - 1];
    if (!d.present) return std::unexpected(cm::kNoSuchDevNode);
    constexpr std::uint32_t kAlways = cm::kDisableable | cm::kNtEnumerator | cm::kNtDriver;
    // A problem set from outside hides a start problem. Setting it back to 0 brings the start
    // problem into view again.
    const std::uint32_t problem = d.problem != 0 ? d.problem : d.start_problem;
    if (problem != 0) return DevNodeStatus{kAlways | cm::kHasProblem, problem};
    return DevNodeStatus{kAlways | cm::kDriverLoaded | cm::kStarted, 0};
  });
}

void SimDevices::start_devices() {
  // Works on a copy, so the registry calls and change_device in the loop run outside this state
  // access.
  const auto devices = machine_.with_state(MachineArea::devices, [](const MachineState& s) { return s.devices; });
  for (const SimDevice& d : devices) {
    if (!d.present) continue;
    const std::string path = msi_properties_path(d.instance_id);
    // Written before the value is read below, so it decides this very start and replaces whatever
    // the registry held.
    if (d.boot_msi_supported)
      registry_.outside_set_value(RegistryRoot::LocalMachine, path, "MSISupported",
                                  reg_dword(*d.boot_msi_supported));
    const bool wants_msi = asks_for_msi(
        registry_.value(RegistryRoot::LocalMachine, path, "MSISupported"), d.msi_by_default);
    // Both results are set on every start, so an old failure does not linger. If MSI is asked of a
    // device that cannot do it, the start fails and no MSI is in force; with the value 0 at the
    // next boot, the same device starts without a problem.
    change_device(d.instance_id, [&](SimDevice& device) {
      const bool fails = wants_msi && !device.msi_capable;
      device.start_problem = fails ? cm::kProblemFailedStart : 0;
      device.msi_in_force = wants_msi && !fails;
    });
  }
}

// Looks the device up again by id inside the mutation. An unknown id changes no device and reports
// nothing.
void SimDevices::change_device(const std::string& instance_id,
                               const std::function<void(SimDevice&)>& change) {
  machine_.mutate(MachineArea::devices, [&](MachineState& s) {
    if (const auto index = device_index(s, instance_id)) change(s.devices[*index]);
  });
}

void SimDevices::set_problem(const std::string& instance_id, std::uint32_t problem) {
  change_device(instance_id, [&](SimDevice& d) { d.problem = problem; });
}

// The entry stays in the list, so the node numbers of other devices do not shift. A device plugged
// back in keeps its last start result until the next boot.
void SimDevices::set_present(const std::string& instance_id, bool present) {
  change_device(instance_id, [&](SimDevice& d) { d.present = present; });
}

// Hands out a copy, unplugged devices included; later changes do not show in it.
std::optional<SimDevice> SimDevices::device(const std::string& instance_id) {
  return machine_.with_state(MachineArea::devices, [&](const MachineState& s) -> std::optional<SimDevice> {
    if (const auto index = device_index(s, instance_id)) return s.devices[*index];
    return std::nullopt;
  });
}

std::uint64_t SimBootIdentity::boot_started_unix_ms() {
  return machine_.with_state(MachineArea::boot, [](const MachineState& s) { return s.boot.started_unix_ms; });
}

}  // namespace kova::platform::sim
