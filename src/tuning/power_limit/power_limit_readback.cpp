#include "tuning/power_limit/power_limit_readback.h"

#include <cmath>

#include "tuning/intel_pawnio/channel.h"

namespace kova::tuning::power_limit {
namespace {

constexpr std::uint32_t kRaplUnitMsr = 0x606;
constexpr std::uint32_t kPowerLimitMsr = 0x610;
constexpr std::uint32_t kShortestObservation = 5;
constexpr std::uint32_t kLongestObservation = 120;

bool bit(std::uint64_t value, int index) { return ((value >> index) & 1) != 0; }

}  // namespace

double vav_window_seconds(std::uint8_t code, double time_unit) {
  const int exponent = code & 0x1F;
  const int fraction = (code >> 5) & 0x3;
  return std::ldexp(1.0, exponent) * (1.0 + fraction * 0.25) * time_unit;
}

PackagePowerLimitReadback decode_power_limit_readback(std::uint64_t units, std::uint64_t limits) {
  PackagePowerLimitReadback r;
  r.power_unit_watts = std::ldexp(1.0, -static_cast<int>(units & 0xF));
  r.time_unit_seconds = std::ldexp(1.0, -static_cast<int>((units >> 16) & 0xF));
  r.raw_value = limits;
  r.locked = bit(limits, 63);
  r.pl1_enabled = bit(limits, 15);
  r.pl2_enabled = bit(limits, 47);
  r.pl1_watts = static_cast<double>(limits & 0x7FFF) * r.power_unit_watts;
  r.pl2_watts = static_cast<double>((limits >> 32) & 0x7FFF) * r.power_unit_watts;
  r.vav1_encoded = static_cast<std::uint8_t>((limits >> 17) & 0x7F);
  r.vav2_encoded = static_cast<std::uint8_t>((limits >> 49) & 0x7F);
  r.vav1_seconds = vav_window_seconds(r.vav1_encoded, r.time_unit_seconds);
  r.vav2_seconds = vav_window_seconds(r.vav2_encoded, r.time_unit_seconds);
  r.vav2_window_available = r.vav2_encoded != 0;
  r.vav2_window_state = r.vav2_window_available ? "read_only_quality_gate" : "unavailable";
  if (r.vav2_window_available && std::isfinite(r.vav2_seconds)) {
    const double whole = std::ceil(r.vav2_seconds);
    r.vav2_observation_seconds = whole < kShortestObservation  ? kShortestObservation
                                 : whole > kLongestObservation ? kLongestObservation
                                                               : static_cast<std::uint32_t>(whole);
  }
  return r;
}

Result<PackagePowerLimitReadback> read_power_limit_capability(platform::DeviceIo& io) {
  auto msr = open_pawnio_msr_session(io);
  if (!msr) return std::unexpected(msr.error());
  auto units = pawnio_read_msr(*msr, kRaplUnitMsr);
  if (!units) return std::unexpected(units.error());
  auto limits = pawnio_read_msr(*msr, kPowerLimitMsr);
  if (!limits) return std::unexpected(limits.error());
  return decode_power_limit_readback(*units, *limits);
}

}  // namespace kova::tuning::power_limit
