#include "msi/msi_inventory.h"

#include <algorithm>

#include "core/text.h"
#include "msi/msi_classify.h"
#include "msi/msi_registry.h"

namespace kova::msi {
namespace {

using platform::Registry;
namespace reg = platform::reg;
namespace cm = platform::cm;

constexpr std::uint32_t kStatusUnknown = 0xFFFFFFFF;

MsiInterruptPolicy read_interrupt_policy(Registry& registry, const std::string& instance_id) {
  MsiInterruptPolicy policy;
  auto key = OpenedKey::open(registry, interrupt_management_path(instance_id, "Affinity Policy"),
                             reg::kRead);
  if (!key) {
    policy.summary = "系统默认（未发现显式中断策略）";
    return policy;
  }
  policy.device_policy = read_dword_value(registry, key->key(), "DevicePolicy");
  policy.group_policy = read_dword_value(registry, key->key(), "GroupPolicy");
  policy.group = read_dword_value(registry, key->key(), "Group");
  if (auto bytes = read_raw_value(registry, key->key(), "AssignmentSetOverride")) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::uint8_t b : *bytes) {
      hex.push_back(kDigits[b >> 4]);
      hex.push_back(kDigits[b & 0xF]);
    }
    policy.assignment_set_override = std::move(hex);
  }
  const bool any =
      policy.device_policy || policy.group_policy || policy.group || policy.assignment_set_override;
  policy.summary = any ? "存在显式中断策略覆盖；实际 IRQ 分配需重启后系统资源确认"
                       : "系统默认（未发现可解析的显式中断策略）";
  return policy;
}

void read_driver(Registry& registry, MsiDevice& device) {
  if (device.driver_key.empty()) return;
  auto key =
      OpenedKey::open(registry, std::string(kClassPath) + "\\" + device.driver_key, reg::kRead);
  if (!key) return;
  device.driver_provider = read_string_value(registry, key->key(), "ProviderName");
  device.driver_version = read_string_value(registry, key->key(), "DriverVersion");
  device.driver_date = read_string_value(registry, key->key(), "DriverDate");
}

void read_health(platform::Devices& devices, platform::DevNode node, MsiDevice& device) {
  auto status = devices.devnode_status(node);
  if (!status) {
    device.problem_code = kStatusUnknown;
    device.started = false;
    return;
  }
  const bool has_problem = (status->status & cm::kHasProblem) != 0;
  device.problem_code = has_problem ? status->problem : 0;
  device.started = (status->status & cm::kStarted) != 0 && !has_problem;
}

// One instance key: the device, nothing when it is not present, or the failure that
// ends the scan.
Result<std::optional<MsiDevice>> read_device(platform::Platform& platform,
                                             platform::RegistryKey instance_key,
                                             std::string instance_id) {
  Registry& registry = platform.registry;
  auto node = platform.devices.locate_devnode(instance_id);
  if (!node) return std::optional<MsiDevice>();
  MsiDevice device;
  device.instance_id = std::move(instance_id);
  read_health(platform.devices, *node, device);

  std::string raw_name = read_string_value(registry, instance_key, "FriendlyName");
  if (raw_name.empty()) raw_name = read_string_value(registry, instance_key, "DeviceDesc");
  device.class_guid = text::ascii_lower(read_string_value(registry, instance_key, "ClassGUID"));
  device.service = read_string_value(registry, instance_key, "Service");
  device.driver_key = read_string_value(registry, instance_key, "Driver");
  device.hardware_ids = read_multi_string_value(registry, instance_key, "HardwareID");
  device.name = derive_device_name(raw_name, device.service, device.hardware_ids);
  read_driver(registry, device);

  device.capability_present =
      OpenedKey::open(registry, msi_settings_path(device.instance_id), reg::kRead).has_value();
  std::optional<std::uint32_t> msi_supported;
  if (auto value = query_msi_supported(registry, device.instance_id)) {
    msi_supported = *value;
    device.override_state = !msi_supported   ? MsiOverrideState::driver_default
                            : *msi_supported ? MsiOverrideState::enabled
                                             : MsiOverrideState::disabled;
  } else if (value.error().mistyped) {
    // Someone wrote the override with the wrong type: this device's state is unknown,
    // the rest of the machine can still be listed.
    device.override_state = MsiOverrideState::unknown;
  } else {
    return fail(std::move(value.error().error));
  }

  device.interrupt_policy = read_interrupt_policy(registry, device.instance_id);
  MsiClassification verdict =
      classify_msi_device(device.started, device.problem_code, device.class_guid,
                          device.capability_present, msi_supported);
  device.group = verdict.group;
  device.writable = verdict.writable;
  device.reason = std::move(verdict.reason);
  device.actual_mode = MsiInterruptMode::unknown;
  return std::optional<MsiDevice>(std::move(device));
}

}  // namespace

Result<std::vector<MsiDevice>> scan_msi_devices(platform::Platform& platform) {
  Registry& registry = platform.registry;
  auto root = OpenedKey::open(registry, std::string(kEnumPath) + "\\PCI", reg::kRead);
  if (!root) return fail("无法枚举 PCI 设备: " + platform::os_error_text(root.error()));

  std::vector<MsiDevice> devices;
  std::optional<Error> failure;
  auto listed = platform::for_each_subkey(registry, root->key(), [&](const std::string& device_name) {
    if (failure) return;
    auto device_key =
        OpenedKey::open(registry, std::string(kEnumPath) + "\\PCI\\" + device_name, reg::kRead);
    if (!device_key) return;
    auto instances = platform::for_each_subkey(registry, device_key->key(), [&](const std::string& instance_name) {
      if (failure) return;
      const std::string instance_id = "PCI\\" + device_name + "\\" + instance_name;
      auto instance_key =
          OpenedKey::open(registry, std::string(kEnumPath) + "\\" + instance_id, reg::kRead);
      if (!instance_key) return;
      auto device = read_device(platform, instance_key->key(), instance_id);
      if (!device) {
        failure = std::move(device.error());
      } else if (*device) {
        devices.push_back(std::move(**device));
      }
    });
    // A device removed while it is listed is gone: what was read of it stands.
    if (!instances && instances.error().code != platform::win32::kKeyDeleted && !failure)
      failure = Error{"无法枚举 PCI 设备 " + device_name + ": " + platform::os_error_text(instances.error())};
  });
  if (failure) return fail(std::move(*failure));
  if (!listed) return fail("无法枚举 PCI 设备: " + platform::os_error_text(listed.error()));

  std::stable_sort(devices.begin(), devices.end(), [](const MsiDevice& a, const MsiDevice& b) {
    return text::ascii_lower(a.name) < text::ascii_lower(b.name);
  });
  return devices;
}

}  // namespace kova::msi
