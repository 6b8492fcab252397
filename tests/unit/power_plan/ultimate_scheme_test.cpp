// Finding and making the Ultimate Performance scheme: the system's own copy under its
// reserved identity, a scheme named for it, a reserved identity someone else holds,
// and the cleanup of a copy whose making failed.
#include "power_plan/ultimate_scheme.h"

#include <gtest/gtest.h>

#include "library_fixture.h"
#include "platform/sim/machine/fault_plan.h"
#include "power_plan/scheme_access.h"

namespace kova::power_plan {
namespace {

using testing::kBalanced;
using testing::kPowerSaver;

class UltimateSchemeTest : public testing::PowerPlanFolderTest {
 public:
  std::string found() {
    auto scheme = find_ultimate_performance_scheme(power());
    if (!scheme) return scheme.error().message;
    return scheme->value_or("none");
  }
  std::string unlocked() {
    auto scheme = unlock_ultimate_performance(power());
    return scheme ? *scheme : scheme.error().message;
  }
  void make_scheme(const char* guid, const char* name) {
    ASSERT_TRUE(duplicate_power_scheme(power(), *validate_scheme_guid(kBalanced), *validate_scheme_guid(guid)));
    sim_power().outside_rename(guid, name);
  }
};

TEST_F(UltimateSchemeTest, TheHiddenTemplateIsCopiedUnderTheReservedIdentityWithoutSwitching) {
  EXPECT_EQ(found(), "none");
  EXPECT_EQ(unlocked(), kUltimateReservedGuid);
  EXPECT_EQ(read_friendly_name(power(), *validate_scheme_guid(kUltimateReservedGuid)), kUltimateOwnName);
  EXPECT_EQ(active(), kBalanced);
  EXPECT_EQ(found(), kUltimateReservedGuid);
  const auto enumerations = sim_power().calls("PowerEnumerate");
  EXPECT_EQ(unlocked(), kUltimateReservedGuid) << "found, not made again";
  EXPECT_LT(sim_power().calls("PowerEnumerate") - enumerations, 8u) << "found without listing every scheme";
}

TEST_F(UltimateSchemeTest, AReservedIdentityUnderAnotherNameIsNeverTakenOver) {
  make_scheme(kUltimateReservedGuid, "Mine");
  make_scheme("0badc0de-0000-4000-8000-000000000001", "Ultimate Performance");
  EXPECT_EQ(found(), kUltimateIdentityTaken);
  EXPECT_EQ(unlocked(), kUltimateIdentityTaken);
  EXPECT_EQ(read_friendly_name(power(), *validate_scheme_guid(kUltimateReservedGuid)), "Mine");
}

TEST_F(UltimateSchemeTest, ASchemeNamedForUltimatePerformanceIsFoundByItsTrimmedName) {
  make_scheme("0badc0de-0000-4000-8000-000000000002", "Ultimate Performance ");
  EXPECT_EQ(found(), "0badc0de-0000-4000-8000-000000000002");
  EXPECT_EQ(unlocked(), "0badc0de-0000-4000-8000-000000000002");
  EXPECT_FALSE(listed(kUltimateReservedGuid)) << "nothing made";
}

TEST_F(UltimateSchemeTest, ACopyWhoseMakingFailedIsCleanedUpUnlessTheActiveSchemeChanged) {
  faults().fail_next("PowerWriteFriendlyName", 5);
  EXPECT_EQ(unlocked(), "推荐方案命名/名称回读失败；新建副本已清理，原方案未切换");
  EXPECT_FALSE(listed(kUltimateReservedGuid));

  sim_power().before_call("PowerWriteFriendlyName", 0, [&] { sim_power().outside_set_active(kPowerSaver); });
  EXPECT_EQ(unlocked(), std::string(kUltimateActiveSwitched) + "；活动方案已变化，保留副本供人工核查");
  EXPECT_TRUE(listed(kUltimateReservedGuid)) << "kept for the user to inspect";
  EXPECT_EQ(active(), kPowerSaver);
}

TEST_F(UltimateSchemeTest, ARefusedDuplicationNamesTheTemplate) {
  faults().fail_next("PowerDuplicateScheme", 5);
  EXPECT_EQ(unlocked(), std::string(kUltimateTemplateRefused) + "创建指定副本失败: 5");
  EXPECT_FALSE(listed(kUltimateReservedGuid));
}

}  // namespace
}  // namespace kova::power_plan
