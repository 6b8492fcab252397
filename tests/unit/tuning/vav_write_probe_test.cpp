// The Vav2 write probe on the simulated PawnIO and virtual time: the code it writes,
// what refuses it (in order, and before any register is read), and a clean round trip
// that restores the register and records the write channel.
#include "tuning/vav_write_probe/write_probe.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/text.h"
#include "tuning/intel_vav_transaction/vav_journals.h"
#include "tuning/intel_vav_transaction/write_channel.h"
#include "tuning/vav_load_calibration/load_calibration.h"
#include "unit/tuning/vav_write_fixture.h"

namespace kova::tuning::vav {
namespace {

using namespace write_fixture;

// The code one below as a 7-bit number, also across an exponent's bottom (32 is Y=0,
// Z=1; 31 is Y=31, Z=0); code 1 steps up to 2, code 0 has no window to probe.
TEST(VavWriteProbeTarget, StepsOneCodeDownAsASevenBitNumberAndCodeOneUp) {
  const std::pair<std::uint8_t, std::optional<std::uint8_t>> cases[] = {
      {10, 9}, {1, 2}, {2, 1}, {32, 31}, {64, 63}, {96, 95}, {0x4A, 0x49}, {0x7F, 0x7E},
      {0, std::nullopt}};
  for (const auto& [code, target] : cases) {
    SCOPED_TRACE(static_cast<int>(code));
    EXPECT_EQ(vav_write_probe_target(code), target);
  }
}

class VavWriteProbeTest : public VavWriteTest {};

TEST_F(VavWriteProbeTest, ARoundTripRestoresTheRegisterAndRecordsTheChannel) {
  set_register(power_limit_with_code(0x4A));
  baseline_->peak_temperature_c.reset();
  auto result = probe_vav_write(context());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(json::to_compact(*result),
            R"({"capability":"intel_vav2_round_trip_probe","hold_seconds":3,)"
            R"("original_seconds":1.5,"target_seconds":0.75,"restored_seconds":1.5,)"
            R"("reference_peak_temperature_c":0.0,"original_encoded":74,"target_encoded":73,)"
            R"("applied_encoded":73,"restored_encoded":74,"write_verified":true,)"
            R"("exact_restore":true})");
  EXPECT_EQ(read_register(), power_limit_with_code(0x4A));
  EXPECT_FALSE(testing::host_file_exists(file(kVavWriteProbeJournalFile)));
  EXPECT_EQ(asked_ages_, std::vector<std::uint64_t>{1'800'000});
  EXPECT_EQ(device().open_handle_count(), 0u);
  const VavWriteChannelStatus channel = verify_vav_write_channel(platform(), inventory());
  EXPECT_EQ(channel.state, "verified");
  EXPECT_EQ(channel.applied_encoded, std::optional<std::uint8_t>(73));
  EXPECT_EQ(channel.restored_encoded, std::optional<std::uint8_t>(74));
}

TEST_F(VavWriteProbeTest, RefusalsComeInOrderAndTheEarlyOnesReadNoRegister) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
    bool reads_registers;
  };
  const std::uint64_t good = power_limit_with_code(10);
  const std::string drifted = "Intel Vav 当前值 0x" + text::hex64_digits(good) +
                              " 既非日志原值也非目标值，拒绝自动覆盖并保留日志";
  const Case cases[] = {
      {"a journal the replay refuses",
       [&] {
         testing::write_host_file(
             file(kVavWriteProbeJournalFile),
             R"({"schema":1,"original_value":)" + std::to_string(power_limit_with_code(3)) +
                 R"(,"target_value":)" + std::to_string(power_limit_with_code(2)) +
                 R"(,"saved_at_unix_ms":1})");
       },
       drifted, true},
      {"a protected game",
       [&] {
         machine().start_process({.exe_name = "cs2.exe", .image_path = "C:\\Games\\cs2.exe"});
       },
       kWriteProbeProtectedGame, false},
      {"no safe baseline", [&] { baseline_.reset(); }, "安全基线已过期", false},
      {"a failed quality report", [&] { store_quality_report(now(), false); },
       kWriteProbeNoQualityReport, false},
      {"a quality report two hours and 1 ms old",
       [&] { store_quality_report(now() - 7'200'001, true); }, kWriteProbeNoQualityReport, false},
      {"no load calibration", [&] { baseline_->rounds.pop_back(); }, kVavNoLoadCalibrationModel,
       false},
      {"the lock bit", [&] { set_register(good | kLockBit); }, kWriteProbeLocked, true},
      {"PL2 disabled", [&] { set_register(good & ~kPl2EnableBit); }, kWriteProbePl2Disabled, true},
      {"Vav2 code 0", [&] { set_register(kPowerLimitWithoutVav2); }, kWriteProbeNoCode, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    set_register(good);
    c.arrange();
    const std::uint64_t before = read_register();
    const std::size_t opened = device().handles_opened();
    auto result = probe_vav_write(context());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    if (!c.reads_registers) {
      EXPECT_EQ(device().handles_opened(), opened);
    }
    EXPECT_EQ(read_register(), before);
    EXPECT_EQ(verify_vav_write_channel(platform(), inventory()).state, "missing");
  }
}

}  // namespace
}  // namespace kova::tuning::vav
