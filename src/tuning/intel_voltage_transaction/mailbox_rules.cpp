#include "tuning/intel_voltage_transaction/mailbox_rules.h"

#include "tuning/intel_voltage_transaction/journal.h"

namespace kova::tuning::voltage {

double offset_millivolts(std::uint32_t data_word) {
  return offset_steps(data_word) * (1000.0 / 1024.0);
}

std::optional<games::CpuSetInfo> choose_mailbox_processor(
    std::span<const games::CpuSetInfo> cpu_sets) {
  std::optional<games::CpuSetInfo> chosen;
  for (const auto& s : cpu_sets)
    if (!chosen || s.efficiency_class >= chosen->efficiency_class) chosen = s;
  return chosen;
}

bool is_voltage_adapter_hardware(const PlatformBaseline& baseline) {
  const PlatformCpu& cpu = baseline.cpu;
  return cpu.vendor_id == "GenuineIntel" && cpu.family == 6 && cpu.model == 0xB7 &&
         cpu.stepping == 1 && cpu.brand.find("i7-13700KF") != std::string::npos &&
         baseline.firmware.baseboard_product == "MPG Z790 EDGE WIFI (MS-7D91)";
}

bool is_voltage_adapter_platform(const PlatformBaseline& baseline) {
  return is_voltage_adapter_hardware(baseline) && baseline.firmware.bios_version == "H.E0";
}

}  // namespace kova::tuning::voltage
