#include "tuning/intel_voltage_transaction/sensor_guard.h"

#include <cmath>

#include "tuning/decimal_text.h"

namespace kova::tuning::voltage {

Result<std::unique_ptr<SensorSampler>> open_sensor_sampler(SensorSourceKind) {
  return fail(kSamplerSourceUnavailable);
}

Result<void> read_cpu_temperature_guarded(SensorSampler& sampler) {
  const std::optional<double> celsius = sampler.cpu_temperature_c();
  if (!celsius || !std::isfinite(*celsius)) return fail(kTemperatureInvalid);
  if (*celsius >= kThermalStopC)
    return fail("CPU 温度达到 " + fixed_decimals(*celsius, 1) + " C，触发 95 C 安全停止");
  return {};
}

}  // namespace kova::tuning::voltage
