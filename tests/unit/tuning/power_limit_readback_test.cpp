// The package power-limit readback on the simulated PawnIO: the decoded limits and Vav
// windows of the worked register values, its JSON form, and a failed read that leaves
// no record and no handle behind.
#include "tuning/power_limit/power_limit_readback.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/sim/drivers/pawnio_control.h"
#include "support/sim_test.h"

namespace kova::tuning::power_limit {
namespace {

class PowerLimitReadbackTest : public testing::SimTest {
 protected:
  void set_register(std::uint64_t value) {
    const std::string request = R"({"msr":{"index":1552,"value":)" + std::to_string(value) + "}}";
    auto answer = platform::sim::apply_pawnio_request(machine(), *json::parse(request));
    ASSERT_TRUE(answer) << answer.error().message;
  }
};

TEST_F(PowerLimitReadbackTest, TheWorkedRegisterValuesDecode) {
  struct Case {
    const char* what;
    std::uint64_t limits;
    double pl1_watts;
    double pl2_watts;
    int vav2_code;
    double vav2_seconds;
    std::uint32_t observation;
    bool locked;
  };
  const double time_unit = 1.0 / 1024;
  const Case cases[] = {
      {"both windows 56 s", 0x00DE87E800DE83E8, 125, 253, 111, 56, 56, false},
      {"a window below 5 s", 0x004687E800DE83E8, 125, 253, 35, 0.009765625, 5, false},
      {"a 112 s window", 0x00E087E800DE83E8, 125, 253, 112, 112, 112, false},
      {"a 128 s window", 0x002287E800DE83E8, 125, 253, 17, 128, 120, false},
      {"no Vav2 window", 0x000087E800DE83E8, 125, 253, 0, time_unit, 0, false},
      {"locked", 0x80DE87E800DE83E8, 125, 253, 111, 56, 56, true},
      {"PL1 at its widest", 0x00DE87E800DEFFFF, 4095.875, 253, 111, 56, 56, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_register(c.limits);
    auto r = read_power_limit_capability(platform().device_io);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->raw_value, c.limits);
    EXPECT_EQ(r->power_unit_watts, 0.125);
    EXPECT_EQ(r->time_unit_seconds, time_unit);
    EXPECT_EQ(r->pl1_watts, c.pl1_watts);
    EXPECT_EQ(r->pl2_watts, c.pl2_watts);
    EXPECT_TRUE(r->pl1_enabled);
    EXPECT_TRUE(r->pl2_enabled);
    EXPECT_EQ(r->locked, c.locked);
    EXPECT_EQ(r->vav1_encoded, 111);
    EXPECT_EQ(r->vav1_seconds, 56);
    EXPECT_EQ(r->vav2_encoded, c.vav2_code);
    EXPECT_EQ(r->vav2_seconds, c.vav2_seconds);
    EXPECT_EQ(r->vav2_window_available, c.vav2_code != 0);
    EXPECT_EQ(r->vav2_window_state, c.vav2_code != 0 ? "read_only_quality_gate" : "unavailable");
    EXPECT_EQ(r->vav2_observation_seconds, c.observation);
    EXPECT_FALSE(r->vav2_write_ready);
    EXPECT_EQ(host().device_io().open_handle_count(), 0u);
  }
}

TEST_F(PowerLimitReadbackTest, ItsJsonFormAndAReadThatReturnsNoValue) {
  set_register(0x00DE87E800DE83E8);
  auto r = read_power_limit_capability(platform().device_io);
  ASSERT_TRUE(r);
  EXPECT_EQ(json::write_compact(json::encode_as(*r)),
            R"({"capability":"intel_package_power_limit_readback","raw_value":)" +
                std::to_string(0x00DE87E800DE83E8ULL) +
                R"(,"locked":false,"pl1_enabled":true,"pl2_enabled":true,"pl1_watts":125.0,)"
                R"("pl2_watts":253.0,"vav1_seconds":56.0,"vav2_seconds":56.0,"vav1_encoded":111,)"
                R"("vav2_encoded":111,"vav2_window_available":true,)"
                R"("vav2_window_state":"read_only_quality_gate","vav2_observation_seconds":56,)"
                R"("vav2_write_ready":false,"power_unit_watts":0.125,)"
                R"("time_unit_seconds":0.0009765625,)"
                R"("detail":"Intel RAPL PL1/PL2 与 Vav 只读回读成功；本阶段不写入"})");
  faults().fail_next("PawnIoReturnedValues", 0, 1);
  auto missing = read_power_limit_capability(platform().device_io);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "PawnIO MSR 0x610 返回数量异常: 0");
  EXPECT_EQ(host().device_io().open_handle_count(), 0u);
}

}  // namespace
}  // namespace kova::tuning::power_limit
