#pragma once
// What the voltage owner needs of the sensing code while an offset is in force: a
// sampler fixed to the PawnIO Intel source (the package's digital thermal readout
// below TjMax, through the IntelMSR module) and the temperature guard over it. A
// machine without that source refuses the sampler; the owner then ends before
// anything is written.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/device_io.h"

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

// MSR_TEMPERATURE_TARGET (TjMax in bits 23:16) and IA32_PACKAGE_THERM_STATUS (the
// digital readout, degrees below TjMax, in bits 22:16).
inline constexpr std::uint32_t kTemperatureTargetMsr = 0x1A2;
inline constexpr std::uint32_t kPackageThermStatusMsr = 0x1B1;

// A sampler on `required` alone, with its own driver session, or
// kSamplerSourceUnavailable when the driver, its module or a TjMax cannot be had.
Result<std::unique_ptr<SensorSampler>> open_sensor_sampler(platform::DeviceIo& device_io,
                                                           SensorSourceKind required);

// Success below the thermal stop; kTemperatureInvalid for no or a non-finite reading;
// "CPU 温度达到 <t> C，触发 95 C 安全停止" at or above it.
Result<void> read_cpu_temperature_guarded(SensorSampler& sampler);

}  // namespace kova::tuning::voltage
