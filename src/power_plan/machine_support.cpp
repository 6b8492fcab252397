/*
 * Collects hardware facts from the efficiency class reader and the Windows power capabilities, and
 * encodes them as JSON.
 */
#include "power_plan/machine_support.h"

namespace kova::power_plan {

Result<std::uint64_t> unknown_cpu_topology() {
  return fail("GetSystemCpuSetInformation 读取失败");
}

MachineSupport read_power_capabilities(platform::PowerSchemes& power,
                                       const EfficiencyClassReader& efficiency_classes) {
  MachineSupport machine;
  if (auto classes = efficiency_classes()) machine.efficiency_classes = *classes;
  platform::PowerCapabilities c;
  // A failed call leaves the capability facts absent rather than false; an efficiency class count
  // read above is kept.
  if (!power.get_pwr_capabilities(&c)) return machine;
  machine.battery = c.system_batteries_present != 0;
  machine.lid = c.lid_present != 0;
  machine.sleep_button = c.sleep_button_present != 0;
  machine.power_button = c.power_button_present != 0;
  // One supported state is enough here, while hibernation needs both the file and S4: S4 without a
  // hibernation file gives false.
  machine.standby = c.system_s1 || c.system_s2 || c.system_s3 || c.aoac;
  machine.hibernate = c.hiber_file_present && c.system_s4;
  machine.modern_standby = c.aoac != 0;
  machine.video_dim = c.video_dim_present != 0;
  return machine;
}

json::Value serialize_machine_support(const MachineSupport& machine) {
  return json::encode(machine);
}

std::string serialize_machine_support_text(const MachineSupport& machine) {
  return json::to_pretty(machine);
}

}  // namespace kova::power_plan
