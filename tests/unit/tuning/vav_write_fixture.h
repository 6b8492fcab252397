#pragma once
// A simulated machine ready for a Vav2 write: PawnIO with MSR 0x610 at a value whose
// Vav2 code the test picks, a safe baseline that fits a clean load model (so the load
// calibration passes), and a passed read-only quality report measured just now.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "storage/atomic_writer.h"
#include "support/sim_test.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/platform_inventory.h"
#include "tuning/vav_candidate/work_context.h"
#include "tuning/vav_quality_report/quality_report.h"
#include "unit/tuning/pawnio_register_test.h"
#include "unit/tuning/vav_round_fixture.h"

namespace kova::tuning::vav::write_fixture {

// PL2 enabled (bit 47), Vav2 code 0, lock clear: the simulated machine's own value.
inline constexpr std::uint64_t kPowerLimitWithoutVav2 = 0x000187E800DD83E8;
inline constexpr std::uint64_t kLockBit = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kPl2EnableBit = std::uint64_t{1} << 47;

inline std::uint64_t power_limit_with_code(std::uint8_t code) {
  return kPowerLimitWithoutVav2 | (std::uint64_t{code} << 49);
}

// The clean load-normalized pass, measured with a steady warm-up: peak 70 °C under 95 °C.
inline SensorBaselineReport safe_baseline(std::uint64_t started_at) {
  SensorBaselineReport b = round_fixture::clean_load_baseline(started_at);
  b.config = {5, 5000, 500};
  b.warmup.steady = true;
  b.peak_temperature_c = 70.0;
  b.thermal_limit_c = 95.0;
  return b;
}

inline IntelVavQualityReport quality_report(std::uint64_t measured_at, bool passed) {
  IntelVavQualityReport r;
  r.state = passed ? "passed" : "retest_recommended";
  r.measured_at_unix_ms = measured_at;
  r.passed = passed;
  r.observation_seconds = 10;
  r.interval_ms = 500;
  r.adaptive_rounds = true;
  r.total_rounds = 4;
  r.successful_rounds = 4;
  r.quality_status = "Passed";
  r.detail = "scripted";
  return r;
}

class VavWriteTest : public testing::PawnIoRegisterTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    writer_ = std::make_unique<storage::AtomicWriter>(platform().files, platform().directories,
                                                      platform().random);
    baseline_ = safe_baseline(now() - 600'000);
    store_quality_report(now(), true);
  }
  std::uint64_t now() { return unix_time_ms(platform().clock); }
  VavWorkContext context() {
    VavWorkContext c{platform(), *writer_, lock_};
    c.safe_baseline = [this](std::uint64_t age) -> Result<SensorBaselineReport> {
      asked_ages_.push_back(age);
      if (baseline_) return *baseline_;
      return fail("安全基线已过期");
    };
    return c;
  }
  void store_quality_report(std::uint64_t measured_at, bool passed) {
    auto written =
        write_vav_quality_report(*writer_, platform().environment, quality_report(measured_at, passed));
    ASSERT_TRUE(written) << written.error().message;
  }
  std::string file(const char* name) {
    return *hardware_tuning_file_path(platform().environment, name);
  }
  PlatformBaseline inventory() { return *collect_platform_baseline(platform()); }

  std::unique_ptr<storage::AtomicWriter> writer_;
  HardwareWriteLock lock_;
  std::optional<SensorBaselineReport> baseline_;
  std::vector<std::uint64_t> asked_ages_;
};

}  // namespace kova::tuning::vav::write_fixture
