/*
 * Runs the scheme functions against a simulated Windows power API and checks both their results
 * and their exact error texts. Most tests call a function, then look at the machine through
 * another one, such as a name read after a write or existence after a copy or delete. Faults and
 * outside changes are armed just before the call they are meant for, so their order matters.
 * Failed calls surface with Windows' code at the end of the message, while a name that cannot be
 * read is treated as no name.
 */
#include "power_plan/scheme_access.h"

#include <gtest/gtest.h>

#include "power_plan_fixture.h"

namespace kova::testing {
namespace {

using namespace power_plan;
using platform::win32::kAccessDenied;

class SchemeAccessTest : public PowerPlanTest {};

TEST_F(SchemeAccessTest, ReadsTheActiveSchemeWithItsTrimmedName) {
  auto active = read_active_scheme(power());
  ASSERT_TRUE(active) << active.error().message;
  EXPECT_EQ(active->guid, kBalanced);
  EXPECT_EQ(active->name, "Balanced");

  // Blanks around a name are trimmed, and a name of nothing but blanks becomes no name instead of
  // an empty string.
  sim_power().outside_rename(kBalanced, "  平衡  ");
  EXPECT_EQ(read_active_scheme(power())->name, "平衡");
  for (const char* blank : {"", "   "}) {
    sim_power().outside_rename(kBalanced, blank);
    auto nameless = read_active_scheme(power());
    ASSERT_TRUE(nameless);
    EXPECT_FALSE(nameless->name) << "'" << blank << "'";
  }

  faults().fail_next("PowerGetActiveScheme", kAccessDenied);
  EXPECT_EQ(read_active_scheme(power()).error().message, "PowerGetActiveScheme 失败: 5");
}

TEST_F(SchemeAccessTest, SwitchesAndVerifiesTheActiveScheme) {
  ASSERT_TRUE(set_active_scheme(power(), guid(kHighPerformance)));
  EXPECT_TRUE(verify_active_scheme(power(), guid(kHighPerformance)));
  EXPECT_EQ(verify_active_scheme(power(), guid(kBalanced)).error().message, "活动电源方案回读不一致");

  faults().fail_next("PowerSetActiveScheme", kAccessDenied);
  EXPECT_EQ(set_active_scheme(power(), guid(kBalanced)).error().message, "切换活动电源方案失败: 5");
  // The template is not a scheme one can run.
  EXPECT_EQ(set_active_scheme(power(), guid(kUltimateTemplate)).error().message,
            "切换活动电源方案失败: 2");
  // The two failed switches left High performance active, so this check would pass without the
  // fault. The failed query is reported as itself and not as a mismatch.
  faults().fail_next("PowerGetActiveScheme", kAccessDenied);
  EXPECT_EQ(verify_active_scheme(power(), guid(kHighPerformance)).error().message,
            "PowerGetActiveScheme 失败: 5");
}

TEST_F(SchemeAccessTest, NamesAreWrittenAndReadBackExactly) {
  std::string long_name;
  // In UTF-16 these 64 characters take 128 bytes, or 130 with the terminator, and fit in 256
  // bytes. Three times the name takes 386 and does not.
  for (int i = 0; i < 64; ++i) long_name += "电";
  // Past the first 256-byte buffer: the read grows it once.
  const std::string longer = long_name + long_name + long_name;
  for (const std::string& name : {std::string("Kova 游戏"), long_name, longer}) {
    ASSERT_TRUE(write_friendly_name(power(), guid(kPowerSaver), name)) << name;
    EXPECT_EQ(read_friendly_name(power(), guid(kPowerSaver)), name);
  }
  // The writes above read the name back too, so the calls are counted as a difference: one that
  // finds the buffer too small and one with the larger buffer.
  const auto before = sim_power().calls("PowerReadFriendlyName");
  EXPECT_EQ(read_friendly_name(power(), guid(kPowerSaver)), longer);
  EXPECT_EQ(sim_power().calls("PowerReadFriendlyName") - before, 2u) << "one growth";

  faults().fail_next("PowerWriteFriendlyName", kAccessDenied);
  EXPECT_EQ(write_friendly_name(power(), guid(kPowerSaver), "x").error().message,
            "推荐方案命名/名称回读失败");
  // Written but read back otherwise (another program renames in between).
  sim_power().before_call("PowerReadFriendlyName", 0,
                          [this] { sim_power().outside_rename(kPowerSaver, "Other"); });
  // The write itself succeeds here; the rename armed above happens before the read-back, so
  // success is judged by what is read and not by the write's return code.
  EXPECT_EQ(write_friendly_name(power(), guid(kPowerSaver), "Mine").error().message,
            "推荐方案命名/名称回读失败");
  // A name read with surrounding blanks is not the name written.
  EXPECT_FALSE(write_friendly_name(power(), guid(kPowerSaver), " padded "));
}

TEST_F(SchemeAccessTest, ANameThatKeepsAskingForMoreIsNoNameAfterThreeCalls) {
  sim_power().answer_more_data_always("PowerReadFriendlyName");
  EXPECT_FALSE(read_friendly_name(power(), guid(kBalanced)));
  // Checked before read_active_scheme, which asks for the name again and would raise the count.
  // That call still succeeds, because a scheme without a readable name is still the active one.
  EXPECT_EQ(sim_power().calls("PowerReadFriendlyName"), 3u);
  auto active = read_active_scheme(power());
  ASSERT_TRUE(active);
  EXPECT_FALSE(active->name);
}

TEST_F(SchemeAccessTest, DuplicatesUnderExactlyTheWantedIdentity) {
  const auto copy = guid("0f4b5c2e-3a71-4d2b-9c55-6e8f11aa2b01");
  ASSERT_TRUE(duplicate_power_scheme(power(), guid(kHighPerformance), copy));
  EXPECT_EQ(read_friendly_name(power(), copy), "High performance");
  EXPECT_EQ(sim_power().value(scheme_guid_text(copy), kProcessor, "0cc5b647-c1df-4637-891a-dec35c318583")->ac,
            100u);
  EXPECT_TRUE(*scheme_exists(power(), copy));

  // A taken destination is refused, so the earlier copy is not overwritten. The next call fails
  // the other way round, on a source that does not exist.
  EXPECT_EQ(duplicate_power_scheme(power(), guid(kBalanced), copy).error().message,
            "创建指定副本失败: 183");
  EXPECT_EQ(duplicate_power_scheme(power(), guid("11111111-2222-4333-8444-555555555555"),
                                   guid("11111111-2222-4333-8444-555555555556"))
                .error()
                .message,
            "创建指定副本失败: 2");

  // The hidden template can be copied although it is not listed.
  EXPECT_FALSE(*scheme_exists(power(), guid(kUltimateTemplate)));
  const auto ultimate = guid("6a1d3f0c-8e2b-4f7a-b1c9-0d2e3f4a5b6c");
  ASSERT_TRUE(duplicate_power_scheme(power(), guid(kUltimateTemplate), ultimate));
  EXPECT_TRUE(*scheme_exists(power(), ultimate));
  EXPECT_EQ(read_friendly_name(power(), ultimate), "Ultimate Performance");
}

TEST_F(SchemeAccessTest, ACopyUnderAnotherIdentityIsAnErrorAndItsAllocationIsReleased) {
  sim_power().ignore_preset_destination_next();
  // Windows reports success here but picks another GUID. The function compares the returned
  // identity with the wanted one and leaves the stray copy in place instead of deleting it.
  EXPECT_EQ(duplicate_power_scheme(power(), guid(kBalanced), guid("0f4b5c2e-3a71-4d2b-9c55-6e8f11aa2b02"))
                .error()
                .message,
            "复制方案返回了不同身份；保留事务供核查");
  // The fixture checks that the allocation handed back was released.
  EXPECT_EQ(machine().with_state(platform::sim::MachineArea::power, [](const auto& s) { return s.power.schemes.size(); }), 5u)
      << "the copy Windows made stays";
}

TEST_F(SchemeAccessTest, DeletingCountsAMissingSchemeAsDeletedAndRefusesTheActiveOne) {
  ASSERT_TRUE(delete_power_scheme(power(), guid(kPowerSaver)));
  EXPECT_FALSE(*scheme_exists(power(), guid(kPowerSaver)));
  // Deleting again succeeds, so a cleanup that was interrupted can simply be repeated.
  EXPECT_TRUE(delete_power_scheme(power(), guid(kPowerSaver)));
  EXPECT_EQ(delete_power_scheme(power(), guid(kBalanced)).error().message, "删除临时电源方案失败: 5");
  // An error other than a missing scheme is passed on, here for a scheme that does exist.
  faults().fail_next("PowerDeleteScheme", 1332);
  EXPECT_EQ(delete_power_scheme(power(), guid(kHighPerformance)).error().message,
            "删除临时电源方案失败: 1332");
}

TEST_F(SchemeAccessTest, ExistenceIsOnlyAnsweredWhenWindowsEndsTheList) {
  const auto missing = guid("deadbeef-0000-4000-8000-000000000001");
  EXPECT_FALSE(*scheme_exists(power(), missing));
  struct Case {
    std::function<void()> arm;
    const char* message;
  };
  // A wrong "no" would pass for proof that the scheme is gone, so an unfinished search is an
  // error. In the second case the call succeeds but reports 8 bytes where a GUID has 16, hence the
  // code 0. The added schemes stay on the machine, so that case comes last and the final lookup
  // runs against the crowded list.
  const Case cases[] = {
      {[this] { faults().fail_next("PowerEnumerate", kAccessDenied, 1); }, "枚举方案失败: 5"},
      {[this] { sim_power().report_size_next("PowerEnumerate", 8, 2); }, "枚举方案失败: 0"},
      {[this] { sim_power().add_bare_schemes(4096); }, "方案数量超过枚举预算，未假定目标不存在"},
  };
  for (const auto& c : cases) {
    c.arm();
    auto exists = scheme_exists(power(), missing);
    ASSERT_FALSE(exists) << c.message;
    EXPECT_EQ(exists.error().message, c.message);
  }
  // The budget bounds the search, not the answer: a match inside it is found.
  EXPECT_TRUE(*scheme_exists(power(), guid(kPowerSaver)));
}

}  // namespace
}  // namespace kova::testing
