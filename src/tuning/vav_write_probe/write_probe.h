#pragma once
// The Vav2 write probe: proves once per machine that the Vav2 field of MSR 0x610 can
// be changed to a neighbouring code, read back exactly and restored to the whole
// original value, by a 3-second round trip through the Vav restore owner, and records
// the verified write channel. No command reaches it in this build (its action is
// paused); a probe killed during its hold leaves "intel-vav-write-probe.json", which
// the start-up replay finishes.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/record.h"
#include "tuning/vav_candidate/work_context.h"

namespace kova::tuning::vav {

inline constexpr const char* kWriteProbeCapability = "intel_vav2_round_trip_probe";
inline constexpr std::uint32_t kWriteProbeHoldSeconds = 3;
inline constexpr std::uint64_t kWriteProbeBaselineMaxAgeMs = 1'800'000;
inline constexpr const char* kWriteProbeProtectedGame =
    "检测到游戏或反作弊会话，拒绝执行 Intel Vav2 写入探针";
inline constexpr const char* kWriteProbeNoQualityReport = "最近 2 小时 Intel Vav 只读质量门未通过";
inline constexpr const char* kWriteProbeLocked = "Intel RAPL 功耗限制已被固件锁定，保持只读";
inline constexpr const char* kWriteProbePl2Disabled = "Intel PL2 当前未启用，拒绝改变 Vav2 字段";
inline constexpr const char* kWriteProbeNoCode = "固件未提供可安全往返的非零 Vav2 编码";

struct VavWriteProbeResult {
  std::string capability = kWriteProbeCapability;
  std::uint64_t hold_seconds = kWriteProbeHoldSeconds;
  double original_seconds = 0;
  double target_seconds = 0;
  double restored_seconds = 0;
  double reference_peak_temperature_c = 0;
  std::uint8_t original_encoded = 0;
  std::uint8_t target_encoded = 0;
  std::uint8_t applied_encoded = 0;
  std::uint8_t restored_encoded = 0;
  bool write_verified = true;
  bool exact_restore = false;

  static auto json_record() {
    using namespace kova::json;
    using R = VavWriteProbeResult;
    return record<R>("VavWriteProbeResult", field("capability", &R::capability),
                     field("hold_seconds", &R::hold_seconds),
                     field("original_seconds", &R::original_seconds),
                     field("target_seconds", &R::target_seconds),
                     field("restored_seconds", &R::restored_seconds),
                     field("reference_peak_temperature_c", &R::reference_peak_temperature_c),
                     field("original_encoded", &R::original_encoded),
                     field("target_encoded", &R::target_encoded),
                     field("applied_encoded", &R::applied_encoded),
                     field("restored_encoded", &R::restored_encoded),
                     field("write_verified", &R::write_verified),
                     field("exact_restore", &R::exact_restore));
  }
};

// The code the probe writes: one shorter step of the same fraction (code − 1) when the
// exponent is at least 1; otherwise, and for code 1, the next code up (an exponent
// that wrapped from 0 to 31 would hold the window for days). None for code 0.
std::optional<std::uint8_t> vav_write_probe_target(std::uint8_t original_code);

// Under the hardware write lock for the whole probe: replay, protected game, safe
// baseline (30 minutes), passed quality report (two hours), inventory, load
// calibration, then the registers; every refusal before the owner writes nothing.
Result<VavWriteProbeResult> probe_vav_write(const VavWorkContext& context);

}  // namespace kova::tuning::vav
