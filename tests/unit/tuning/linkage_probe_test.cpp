// The PL1/PL2 linkage probe: its classification and targets as worked by hand, and the
// journalled PL1 round trip on the simulated PawnIO (what it refuses before any write,
// and the exact restore after one).
#include "tuning/power_limit/linkage_probe.h"

#include <gtest/gtest.h>

#include <cmath>

#include "json/json.h"
#include "platform/sim/drivers/pawnio_control.h"
#include "support/sim_test.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_pawnio/channel.h"

namespace kova::tuning::power_limit {
namespace {

constexpr std::uint64_t kStockLimits = 0x000187E800DD83E8;  // PL1 125 W, PL2 253 W

TEST(LinkageClassificationTest, TheWorkedCases) {
  const double nan = std::nan("");
  struct Case {
    double lowered_pl1;
    double lowered_pl2;
    const char* relation;
  };
  const Case cases[] = {
      {124, 253, "independent"},         {124, 124, "linked"},
      {124, 200, "ambiguous"},           {125, 124, "probe_not_applied"},
      {124.6, 200, "probe_not_applied"}, {124.5, 253, "independent"},
      {124, 125, "ambiguous"},           {nan, 124, "probe_not_applied"},
      {124, nan, "independent"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(classify_linkage(125, 253, c.lowered_pl1, c.lowered_pl2), c.relation)
        << c.lowered_pl1 << " / " << c.lowered_pl2;
  EXPECT_EQ(linkage_target_watts(125), 124);
  EXPECT_EQ(linkage_target_watts(10.5), 10);
  EXPECT_EQ(linkage_target_watts(10), 10);
  EXPECT_EQ(linkage_target_watts(nan), 10);
}

class LinkageProbeTest : public testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    writer_.emplace(platform().files, platform().directories, platform().random);
  }
  void set_register(std::uint64_t value) {
    const std::string request = R"({"msr":{"index":1552,"value":)" + std::to_string(value) + "}}";
    auto answer = platform::sim::apply_pawnio_request(machine(), *json::parse(request));
    ASSERT_TRUE(answer) << answer.error().message;
  }
  std::uint64_t read_register() {
    auto msr = open_pawnio_msr_session(platform().device_io);
    return pawnio_read_msr(*msr, 0x610).value_or(0);
  }
  LinkageContext context(SafeBaselineCheck baseline) {
    return {platform(), *writer_, lock_, std::move(baseline)};
  }
  std::string journal() { return *hardware_tuning_file_path(platform().environment); }
  static Result<void> passes(std::uint64_t) { return {}; }

  std::optional<storage::AtomicWriter> writer_;
  HardwareWriteLock lock_;
};

TEST_F(LinkageProbeTest, AnIndependentPl2AndAnExactRestore) {
  auto probe = probe_pl1_pl2_linkage(context(passes));
  ASSERT_TRUE(probe) << probe.error().message;
  EXPECT_EQ(probe->relation, "independent");
  EXPECT_TRUE(probe->exact_restore);
  EXPECT_EQ(probe->initial_pl1_watts, 125);
  EXPECT_EQ(probe->during_lowered_pl1_watts, 124);
  EXPECT_EQ(probe->during_lowered_pl2_watts, 253);
  EXPECT_EQ(probe->restored_pl1_watts, 125);
  EXPECT_EQ(read_register(), kStockLimits);
  EXPECT_FALSE(testing::host_file_exists(journal()));
  EXPECT_EQ(host().device_io().open_handle_count(), 0u);
}

TEST_F(LinkageProbeTest, WhatTheRoundTripRefusesBeforeAnyWrite) {
  const std::uint64_t ten_watts = (kStockLimits & ~std::uint64_t{0x7FFF}) | 80;
  struct Case {
    const char* what;
    std::uint64_t register_value;
    double target;
    bool baseline;
    std::string failure;
  };
  const Case cases[] = {
      {"no safe baseline", kStockLimits, 124, false, kNoSafeBaseline},
      {"a target not a number", kStockLimits, std::nan(""), true, kPl1TargetOutOfRange},
      {"a target above 1000 W", kStockLimits, 1000.5, true, kPl1TargetOutOfRange},
      {"PL1 at 10 W", ten_watts, 10, true, kPl1NotLower},
      {"a target above PL1", kStockLimits, 130, true, kPl1NotLower},
      {"locked", kStockLimits | (std::uint64_t{1} << 63), 124, true, kPl1LockedOrDisabled},
      {"PL1 disabled", kStockLimits & ~std::uint64_t{0x8000}, 124, true, kPl1LockedOrDisabled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_register(c.register_value);
    auto trip = run_pl1_linkage_round_trip(
        context(c.baseline ? SafeBaselineCheck(passes) : SafeBaselineCheck(no_safe_baseline_yet)),
        c.target);
    ASSERT_FALSE(trip);
    EXPECT_EQ(trip.error().message, c.failure);
    EXPECT_EQ(read_register(), c.register_value);
    EXPECT_FALSE(testing::host_file_exists(journal()));
  }
  // Through the probe: 10 W is its target, and not below the current 10 W.
  set_register(ten_watts);
  auto probe = probe_pl1_pl2_linkage(context(passes));
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().message, kPl1NotLower);
  // A protected game refuses it too.
  set_register(kStockLimits);
  machine().start_process({.exe_name = "cs2.exe", .image_path = "C:\\Games\\cs2.exe"});
  auto guarded = run_pl1_linkage_round_trip(context(passes), 124);
  ASSERT_FALSE(guarded);
  EXPECT_EQ(guarded.error().message, "检测到游戏或反作弊会话，拒绝执行 Intel PL1 联动探针");
}

TEST_F(LinkageProbeTest, AnIgnoredLoweringIsRestoredAndReported) {
  faults().fail_next("PawnIoWriteIgnored", 0);
  auto trip = run_pl1_linkage_round_trip(context(passes), 124);
  ASSERT_FALSE(trip);
  EXPECT_EQ(trip.error().message, "Intel PL1 联动探针写入回读不一致：0x000187E800DD83E8");
  EXPECT_EQ(read_register(), kStockLimits);
  EXPECT_FALSE(testing::host_file_exists(journal()));
}

}  // namespace
}  // namespace kova::tuning::power_limit
