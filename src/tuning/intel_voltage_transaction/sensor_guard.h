#pragma once
// What the voltage owner needs of the sensing code while an offset is in force: a
// sampler fixed to the PawnIO Intel source and the temperature guard over it. No
// sampler is built on this source yet, so opening one refuses; the owner then ends
// before anything is written.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace kova::tuning::voltage {

inline constexpr const char* kSamplerSourceUnavailable =
    "固定基线需要 PawnIO Intel 来源，禁止采集中切换后端";
inline constexpr const char* kTemperatureInvalid = "CPU 温度读数无效";
inline constexpr double kThermalStopC = 95.0;

// The source a sampler must read from for the whole of a measurement.
enum class SensorSourceKind { pawnio_intel };

class SensorSampler {
 public:
  virtual ~SensorSampler() = default;
  // The CPU temperature in °C now; none when no source answered.
  virtual std::optional<double> cpu_temperature_c() = 0;
};

using SensorSamplerOpener = std::function<Result<std::unique_ptr<SensorSampler>>()>;

// A sampler on `required` alone, or kSamplerSourceUnavailable.
Result<std::unique_ptr<SensorSampler>> open_sensor_sampler(SensorSourceKind required);

// Success below the thermal stop; kTemperatureInvalid for no or a non-finite reading;
// "CPU 温度达到 <t> C，触发 95 C 安全停止" at or above it.
Result<void> read_cpu_temperature_guarded(SensorSampler& sampler);

}  // namespace kova::tuning::voltage
