#pragma once
// The package power limits read without changing anything: the RAPL units (MSR 0x606)
// and the package power limit register (MSR 0x610) decoded into PL1 and PL2 watts,
// their enable bits, the lock bit and the two Vav time windows.
#include <cstdint>
#include <string>

#include "core/result.h"
#include "json/record.h"
#include "platform/device_io.h"

namespace kova::tuning::power_limit {

inline constexpr const char* kReadbackCapability = "intel_package_power_limit_readback";
inline constexpr const char* kReadbackDetail =
    "Intel RAPL PL1/PL2 与 Vav 只读回读成功；本阶段不写入";

struct PackagePowerLimitReadback {
  std::string capability = kReadbackCapability;
  std::uint64_t raw_value = 0;
  bool locked = false;
  bool pl1_enabled = false;
  bool pl2_enabled = false;
  double pl1_watts = 0;
  double pl2_watts = 0;
  double vav1_seconds = 0;
  double vav2_seconds = 0;
  std::uint8_t vav1_encoded = 0;
  std::uint8_t vav2_encoded = 0;
  bool vav2_window_available = false;
  std::string vav2_window_state;
  std::uint32_t vav2_observation_seconds = 0;
  bool vav2_write_ready = false;
  double power_unit_watts = 0;
  double time_unit_seconds = 0;
  std::string detail = kReadbackDetail;

  bool operator==(const PackagePowerLimitReadback&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using R = PackagePowerLimitReadback;
    return record<R>(
        "PackagePowerLimitReadback", field("capability", &R::capability),
        field("raw_value", &R::raw_value), field("locked", &R::locked),
        field("pl1_enabled", &R::pl1_enabled), field("pl2_enabled", &R::pl2_enabled),
        field("pl1_watts", &R::pl1_watts), field("pl2_watts", &R::pl2_watts),
        field("vav1_seconds", &R::vav1_seconds), field("vav2_seconds", &R::vav2_seconds),
        field("vav1_encoded", &R::vav1_encoded), field("vav2_encoded", &R::vav2_encoded),
        field("vav2_window_available", &R::vav2_window_available),
        field("vav2_window_state", &R::vav2_window_state),
        field("vav2_observation_seconds", &R::vav2_observation_seconds),
        field("vav2_write_ready", &R::vav2_write_ready),
        field("power_unit_watts", &R::power_unit_watts),
        field("time_unit_seconds", &R::time_unit_seconds), field("detail", &R::detail));
  }
};

// The Vav window analysis section of the hardware discovery report (its form only).
struct VavWindowAnalysis {
  std::string state;
  double vav1_seconds = 0;
  double vav2_seconds = 0;
  std::uint8_t vav2_encoded = 0;
  std::uint32_t observation_min_seconds = 0;
  std::uint32_t observation_max_seconds = 0;
  std::uint64_t candidate_count = 0;
  bool write_ready = false;
  std::string detail;

  bool operator==(const VavWindowAnalysis&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using V = VavWindowAnalysis;
    return record<V>(
        "VavWindowAnalysis", field("state", &V::state), field("vav1_seconds", &V::vav1_seconds),
        field("vav2_seconds", &V::vav2_seconds), field("vav2_encoded", &V::vav2_encoded),
        field("observation_min_seconds", &V::observation_min_seconds),
        field("observation_max_seconds", &V::observation_max_seconds),
        field("candidate_count", &V::candidate_count), field("write_ready", &V::write_ready),
        field("detail", &V::detail));
  }
};

// 2^Y × (1 + Z/4) time units for a 7-bit Vav code, Z (bits 6:5) above Y (bits 4:0).
double vav_window_seconds(std::uint8_t code, double time_unit);

// Decodes the two register values (no access).
PackagePowerLimitReadback decode_power_limit_readback(std::uint64_t units, std::uint64_t limits);

// Reads both registers on a session of its own, closed on every path; takes no lock and
// writes nothing. A failed open or read is its PawnIO message; no partial record.
Result<PackagePowerLimitReadback> read_power_limit_capability(platform::DeviceIo& io);

}  // namespace kova::tuning::power_limit
