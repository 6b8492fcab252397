#include "tuning/platform_baseline_report.h"

namespace kova::tuning {
namespace {

json::Value memory_json(const PlatformMemory& memory) {
  json::Value devices = json::Value::array();
  for (const auto& d : memory.devices) devices.push_back(smbios_memory_device_json(d));
  return json::Value::object({{"windows_physical_mb", json::encode(memory.windows_physical_mb)},
                              {"smbios_installed_mb", json::encode(memory.smbios_installed_mb)},
                              {"populated_devices", memory.populated_devices},
                              {"total_device_slots", memory.total_device_slots},
                              {"devices", std::move(devices)}});
}

}  // namespace

json::Value serialize_platform_baseline(const PlatformBaseline& baseline) {
  json::Value components = json::Value::array();
  for (const auto& c : baseline.vendor_components)
    components.push_back(serialize_vendor_component(c));
  return json::Value::object(
      {{"schema_version", baseline.schema_version},
       {"generated_at_unix", baseline.generated_at_unix},
       {"baseline_provenance", baseline.baseline_provenance},
       {"cpu", json::encode(baseline.cpu)},
       {"cpu_topology", json::encode(baseline.cpu_topology)},
       {"firmware", smbios_identity_json(baseline.firmware)},
       {"memory", memory_json(baseline.memory)},
       {"windows", json::encode(baseline.windows)},
       {"vendor_components", std::move(components)},
       {"capabilities", serialize_platform_capabilities(baseline.capabilities)},
       {"warnings", json::encode(baseline.warnings)}});
}

}  // namespace kova::tuning
