#include "power_plan/processor_settings.h"

#include <gtest/gtest.h>

#include <map>

#include "power_plan/scheme_access.h"
#include "power_plan_fixture.h"

namespace kova::testing {
namespace {

using namespace power_plan;

constexpr const char* kProcessorCopy = "0f4b5c2e-3a71-4d2b-9c55-6e8f11aa2b10";
constexpr const char* kAutonomousMode = "8baa4a8a-14c6-4451-8e8b-14bdbd197537";
constexpr const char* kMaxCores = "ea062031-0e34-4ff1-9b6d-eb1059334028";
constexpr const char* kEpp = "36687f9e-e3a5-4dbf-b1dc-15eb381c6863";

EfficiencyClassReader classes(std::uint64_t count) {
  return [count] { return Result<std::uint64_t>(count); };
}

class ProcessorSettingsTest : public PowerPlanTest {
 protected:
  // key -> status of the unavailable ones, "range" for the offered ones.
  std::map<std::string, std::string> verdicts(const ProcessorSettings& settings) {
    std::map<std::string, std::string> out;
    for (const auto& r : settings.ranges) out[r.key] = "range";
    for (const auto& u : settings.unavailable) out[u.key] = u.status;
    return out;
  }
  void set_autonomous_mode(std::uint32_t mode) {
    sim_power().outside_set_value(kBalanced, kProcessor, kAutonomousMode, {mode, mode});
  }
  // A copy of Balanced to write into, and what was read from it.
  ProcessorSettings copy_and_read() {
    EXPECT_TRUE(duplicate_power_scheme(power(), guid(kBalanced), guid(kProcessorCopy)));
    return read_setting_range(power(), guid(kProcessorCopy), unknown_cpu_topology);
  }
  std::uint32_t copy_ac(const char* setting) { return sim_power().value(kProcessorCopy, kProcessor, setting)->ac; }
};

TEST_F(ProcessorSettingsTest, OffersOnlyWhatTheTopologyAndAutonomousModeAllow) {
  struct Case {
    const char* name;
    EfficiencyClassReader topology;
    std::optional<std::uint32_t> autonomous;  // none: the read fails
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"one_class_autonomous",
       classes(1),
       1,
       {{"min_processor_state_class1", "not_applicable"}, {"schedule_policy", "not_applicable"},
        {"increase_policy", "not_applicable"}, {"decrease_time", "not_applicable"},
        {"autonomous_window", "unconfirmed"}, {"epp", "range"}, {"min_cores", "range"}}},
      {"topology_unread",
       unknown_cpu_topology,
       0,
       {{"epp_class1", "unconfirmed"}, {"short_schedule_policy", "unconfirmed"}, {"increase_policy", "range"},
        {"increase_threshold_class1", "unconfirmed"}}},
      {"hybrid_autonomous",
       classes(2),
       1,
       {{"epp_class1", "range"}, {"increase_policy_class1", "not_applicable"}, {"schedule_policy", "range"}}},
      {"hybrid_mode_unread",
       classes(2),
       std::nullopt,
       {{"decrease_threshold_class1", "unconfirmed"}, {"increase_time", "unconfirmed"}, {"max_cores_class1", "range"}}},
  };
  for (const auto& c : cases) {
    if (c.autonomous) {
      set_autonomous_mode(*c.autonomous);
    } else {
      faults().fail_next("PowerReadACValueIndex", 5);  // the first read is the mode
    }
    const auto read = verdicts(read_setting_range(power(), guid(kBalanced), c.topology));
    EXPECT_EQ(read.size(), 33u) << c.name;
    for (const auto& [key, status] : c.expected) EXPECT_EQ(read.at(key), status) << c.name << " " << key;
  }
}

TEST_F(ProcessorSettingsTest, RangesCarryTheDomainAndUnreadableSettingsAreListed) {
  set_autonomous_mode(0);
  faults().fail_next("PowerReadACValueIndex", 5, 1);  // after the mode: frequency_limit
  const auto settings = read_setting_range(power(), guid(kBalanced), classes(2));
  ASSERT_EQ(settings.unavailable.size(), 2u);
  EXPECT_EQ(settings.unavailable[0].key, "frequency_limit");
  EXPECT_EQ(settings.unavailable[0].status, "read_error");
  EXPECT_EQ(settings.unavailable[0].message, "读取电源设置失败: 5");
  EXPECT_EQ(settings.unavailable[0].label, "最高处理器频率 (MHz，0 不限频)");
  EXPECT_EQ(settings.unavailable[1].key, "autonomous_window");
  const auto boost = std::find_if(settings.ranges.begin(), settings.ranges.end(),
                                  [](const auto& r) { return r.key == "boost_mode"; });
  ASSERT_NE(boost, settings.ranges.end());
  EXPECT_EQ(boost->possible_values, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(boost->minimum, std::nullopt);
  EXPECT_EQ(boost->current_ac, 2u);
  EXPECT_EQ(settings.ranges.front().key, "frequency_limit_class1") << "table order";

  EXPECT_EQ(*read_processor_setting(power(), guid(kBalanced), "min_cores"), 10u);
  EXPECT_EQ(read_processor_setting(power(), guid(kBalanced), "min_core").error().message,
            "不支持的电源设置键: min_core");
  faults().fail_next("PowerReadACValueIndex", 2);
  EXPECT_EQ(read_processor_setting(power(), guid(kBalanced), "epp").error().message, "读取电源设置失败: 2");
}

TEST_F(ProcessorSettingsTest, EditsMustMatchWhatWasRead) {
  const auto settings = read_setting_range(power(), guid(kBalanced), unknown_cpu_topology);
  struct Case {
    CustomEdit edit;
    const char* message;
  };
  const Case cases[] = {
      {{"increase_policy", 3, 2}, "increase_policy 未适配或当前不适用"},
      {{"no_such_key", 0, 1}, "no_such_key 未适配或当前不适用"},
      {{"min_cores", 11, 20}, "min_cores 已被外部修改，请刷新后重新编辑"},
      {{"min_cores", 10, 10}, "min_cores 没有实际改动"},
  };
  for (const auto& c : cases) {
    auto checked = check_custom_edits({{"epp", 33, 20}, c.edit}, settings.ranges);
    ASSERT_FALSE(checked) << c.message;
    EXPECT_EQ(checked.error().message, c.message);
  }
  auto checked = check_custom_edits({{"epp", 33, 20}, {"min_cores", 10, 40}}, settings.ranges);
  ASSERT_TRUE(checked);
  ASSERT_EQ(checked->size(), 2u);
  EXPECT_EQ((*checked)[1].guid, kMinCores);
  EXPECT_EQ((*checked)[1].value, 40u);
}

TEST_F(ProcessorSettingsTest, WritesReadBackIntoTheCopy) {
  const auto settings = copy_and_read();
  auto writes = check_custom_edits({{"min_cores", 10, 40}, {"epp", 33, 20}}, settings.ranges);
  ASSERT_TRUE(writes);
  auto changes = write_processor_settings(power(), guid(kProcessorCopy), *writes, settings.ranges);
  ASSERT_TRUE(changes) << changes.error().message;
  EXPECT_EQ(*changes, (std::vector<PowerPlanChange>{{"min_cores", 10, 40, 40}, {"epp", 33, 20, 20}}));
  EXPECT_EQ(copy_ac(kMinCores), 40u);
  EXPECT_EQ(sim_power().value(kBalanced, kProcessor, kMinCores)->ac, 10u) << "the source is untouched";
  EXPECT_EQ(sim_power().activations(), 0u) << "the copy is not made active";
}

TEST_F(ProcessorSettingsTest, NothingIsWrittenWhenRelationsOrTheCopyDisagree) {
  sim_power().outside_set_value(kBalanced, kProcessor, kMaxCores, {50, 50});
  const auto settings = copy_and_read();
  auto above_max = check_custom_edits({{"min_cores", 10, 60}}, settings.ranges);
  ASSERT_TRUE(above_max);
  EXPECT_EQ(write_processor_settings(power(), guid(kProcessorCopy), *above_max, settings.ranges).error().message,
            "候选范围、设置身份或参数间约束校验失败；未写入");
  EXPECT_EQ(copy_ac(kMinCores), 10u);

  // Another program changes a setting the user did not edit.
  sim_power().outside_set_value(kProcessorCopy, kProcessor, kMaxCores, {60, 50});
  auto writes = check_custom_edits({{"min_cores", 10, 20}}, settings.ranges);
  EXPECT_EQ(write_processor_settings(power(), guid(kProcessorCopy), *writes, settings.ranges).error().message,
            "max_cores 方案副本与原始快照不一致；未写入");
  EXPECT_EQ(copy_ac(kMinCores), 10u);
}

TEST_F(ProcessorSettingsTest, AFailedWriteOrReadBackKeepsTheEarlierWrites) {
  const auto settings = copy_and_read();
  auto writes = check_custom_edits({{"min_cores", 10, 40}, {"epp", 33, 90}}, settings.ranges);
  ASSERT_TRUE(writes);

  sim_power().clamp_writes(kEpp, 0, 50);
  EXPECT_EQ(write_processor_settings(power(), guid(kProcessorCopy), *writes, settings.ranges).error().message,
            "epp 回读不一致：目标 90，实际 50");
  EXPECT_EQ(copy_ac(kMinCores), 40u);

  // Start again from a fresh copy: the second write is refused.
  ASSERT_TRUE(delete_power_scheme(power(), guid(kProcessorCopy)));
  const auto again = copy_and_read();
  faults().fail_next("PowerWriteACValueIndex", 5, 1);
  EXPECT_EQ(write_processor_settings(power(), guid(kProcessorCopy), *writes, again.ranges).error().message,
            "epp 写入失败: 5");
  EXPECT_EQ(copy_ac(kMinCores), 40u);
}

}  // namespace
}  // namespace kova::testing
