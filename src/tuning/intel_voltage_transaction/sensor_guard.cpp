/*
 * Opens a PawnIO session, reads TjMax once and keeps both in the sampler, which subtracts each
 * later readout from that stored value. The guard works on the abstract sampler and turns a
 * missing, non-finite or too hot reading into an error.
 */
#include "tuning/intel_voltage_transaction/sensor_guard.h"

#include <cmath>

#include "tuning/decimal_text.h"
#include "tuning/intel_pawnio/channel.h"

namespace kova::tuning::voltage {
namespace {

std::uint32_t bits_16_up(std::uint64_t value, std::uint64_t mask) {
  return static_cast<std::uint32_t>((value >> 16) & mask);
}

class PawnIoIntelSampler final : public SensorSampler {
 public:
  PawnIoIntelSampler(PawnIoHandle session, std::uint32_t tj_max_c)
      : session_(std::move(session)), tj_max_c_(tj_max_c) {}

  std::optional<double> cpu_temperature_c() override {
    auto status = pawnio_read_msr(session_, kPackageThermStatusMsr);
    if (!status) return std::nullopt;
    // With a TjMax of 100, a field of 30 means 70 C.
    const std::uint32_t below = bits_16_up(*status, 0x7F);
    // The subtraction is unsigned: a field of 101 under a TjMax of 100 would wrap to about 4.29
    // billion, so it counts as no reading.
    if (below > tj_max_c_) return std::nullopt;
    return static_cast<double>(tj_max_c_ - below);
  }

 private:
  PawnIoHandle session_;
  std::uint32_t tj_max_c_;
};

}  // namespace

Result<std::unique_ptr<SensorSampler>> open_sensor_sampler(platform::DeviceIo& device_io,
                                                           SensorSourceKind) {
  auto session = open_pawnio_msr_session(device_io);
  if (!session) return fail(kSamplerSourceUnavailable);
  // The readout counts down from TjMax: without it no reading means a temperature.
  auto target = pawnio_read_msr(*session, kTemperatureTargetMsr);
  if (!target) return fail(kSamplerSourceUnavailable);
  const std::uint32_t tj_max_c = bits_16_up(*target, 0xFF);
  if (tj_max_c == 0) return fail(kSamplerSourceUnavailable);
  return std::make_unique<PawnIoIntelSampler>(std::move(*session), tj_max_c);
}

Result<void> read_cpu_temperature_guarded(SensorSampler& sampler) {
  const std::optional<double> celsius = sampler.cpu_temperature_c();
  // NaN compares false with the stop limit, so without this check it would pass as cool.
  if (!celsius || !std::isfinite(*celsius)) return fail(kTemperatureInvalid);
  if (*celsius >= kThermalStopC)
    return fail("CPU 温度达到 " + fixed_decimals(*celsius, 1) + " C，触发 95 C 安全停止");
  return {};
}

}  // namespace kova::tuning::voltage
