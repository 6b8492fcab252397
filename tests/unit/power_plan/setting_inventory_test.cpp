/*
 * Exercises the reading of a whole scheme from a simulated power store, from raw enumeration to
 * the classified inventory. PowerStore builds a small store and install() copies it into the
 * machine; the readers then go through the simulated Windows power calls, which a test can make
 * fail at a chosen call. Tests that use kBalanced without installing a store rely on the fixture's
 * default desktop. A failure inside one setting or group is expected to stay there, while a
 * failure to list the groups ends the read.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "power_plan/inventory_reader.h"
#include "power_plan/scheme_access.h"
#include "power_plan_fixture.h"

namespace kova::testing {
namespace {

using namespace power_plan;
using platform::sim::SimPowerOption;
using platform::sim::SimPowerScheme;
using platform::sim::SimPowerSetting;
using platform::sim::SimPowerState;
using platform::sim::SimPowerSubgroup;

constexpr const char* kScheme = "11111111-1111-4111-8111-111111111111";
constexpr const char* kGroupA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kGroupB = "bbbbbbbb-0000-4000-8000-000000000002";

// Starts from the path the compiler was given for this source, so the source tree has to be
// present when the tests run. The name may climb out of the folder, as the laptop fixture does.
std::string golden_path(const char* name) {
  return (std::filesystem::path(__FILE__).parent_path() / name).string();
}

// A small power store stating only what a test is about.
class PowerStore {
 public:
  PowerStore() {
    state_.active_scheme = kScheme;
    state_.schemes.push_back(SimPowerScheme{.guid = kScheme, .name = "Test scheme"});
  }
  // Later range() and discrete() calls add to the group opened last, so a group has to be opened
  // before the first setting.
  PowerStore& group(const char* guid, const char* name = "Group") {
    state_.subgroups.push_back(SimPowerSubgroup{.guid = guid, .name = name});
    return *this;
  }
  // A range setting (0-100 by 1) in the last group, valued 50/50.
  PowerStore& range(const char* guid, const char* name = "Range setting") {
    SimPowerSetting setting{.guid = guid, .name = name, .description = "A range.", .range_max = 100, .units = "%"};
    return add(std::move(setting));
  }
  // A discrete setting with options at these indexes, valued at the first.
  PowerStore& discrete(const char* guid, std::vector<std::uint32_t> indexes, const char* name = "Discrete setting") {
    SimPowerSetting setting{.guid = guid, .name = name, .description = "Options."};
    for (auto index : indexes)
      setting.options.push_back(SimPowerOption{.index = index, .name = "Option " + std::to_string(index)});
    return add(std::move(setting));
  }
  // Use the reference before adding another setting or group, since growing the lists may move
  // what it refers to.
  SimPowerSetting& last() { return state_.subgroups.back().settings.back(); }
  SimPowerSetting& setting(std::size_t index) { return state_.subgroups.back().settings.at(index); }
  // add() stores one value per setting, so the last value belongs to the setting added last.
  platform::sim::SimPowerValue& last_value() { return state_.schemes[0].values.back(); }
  // Replaces the machine's whole power area, default schemes included, with a copy. Changes made
  // to the store afterwards do not reach the machine until it is installed again.
  void install(platform::sim::SimMachine& machine) {
    machine.mutate(platform::sim::MachineArea::power, [&](platform::sim::MachineState& s) { s.power = state_; });
  }

 private:
  PowerStore& add(SimPowerSetting setting) {
    // A setting without options is a range and starts at 50; otherwise the first index is used, so
    // {0, 1, 3} starts at 0.
    const std::uint32_t first = setting.options.empty() ? 50 : setting.options[0].index;
    // The value is recorded before the setting is moved into its group, because the move may leave
    // setting.guid empty. The same number is stored for AC and DC.
    state_.schemes[0].values.push_back({state_.subgroups.back().guid, setting.guid, first, first});
    state_.subgroups.back().settings.push_back(std::move(setting));
    return *this;
  }
  SimPowerState state_;
};

class SettingInventoryTest : public PowerPlanTest {
 protected:
  // The topology is passed as unknown, so settings for further efficiency classes come out
  // unconfirmed whatever the machine.
  Result<SettingInventory> classified(const char* scheme = kScheme) {
    return read_setting_inventory(power(), guid(scheme), unknown_cpu_topology);
  }
  // The result refers into the inventory, which must outlive it. If the list is empty, the check
  // records a failure and at() throws instead of reading past the end.
  const SettingEntry& only(const SettingInventory& inventory) {
    EXPECT_EQ(inventory.settings.size(), 1u);
    return inventory.settings.at(0);
  }
};

TEST_F(SettingInventoryTest, BalancedOnTheDefaultDesktopMatchesGolden) {
  auto inventory = classified(kBalanced);
  ASSERT_TRUE(inventory) << inventory.error().message;
  const std::string actual = json::to_pretty(*inventory) + "\n";
  // With the variable set, the file is rewritten before it is compared, so such a run passes with
  // whatever the reader produced and the change to the file has to be judged by eye.
  if (std::getenv("KOVA_UPDATE_GOLDEN")) write_host_file(golden_path("balanced_inventory.golden.json"), actual);
  EXPECT_EQ(actual, read_host_file(golden_path("balanced_inventory.golden.json")));
  // The settings outside any subgroup come last.
  EXPECT_EQ(inventory->settings.back().subgroup_guid, "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(inventory->settings.back().subgroup_name, "none");
}

TEST_F(SettingInventoryTest, DiscreteOptionsAllowGapsButNotOptionsPastTheLastNumber) {
  struct Case {
    std::vector<std::uint32_t> indexes;
    std::vector<std::uint32_t> possible;
    std::optional<std::string> metadata_error;
  };
  // Numbers may be skipped: the reader still finds 255 after a lone 0. Index 256 is beyond the
  // supported numbers, and the whole list is then given up, 0 and 1 included, rather than cut
  // short.
  const Case cases[] = {
      {{0, 1, 3}, {0, 1, 3}, std::nullopt},
      {{0, 255}, {0, 255}, std::nullopt},
      {{0, 1, 256}, {}, "离散选项超过已支持的编号范围"},
  };
  for (const auto& c : cases) {
    PowerStore store;
    store.group(kGroupA).discrete("0c000000-0000-4000-8000-000000000001", c.indexes);
    store.install(machine());
    auto inventory = classified();
    ASSERT_TRUE(inventory);
    const auto& entry = only(*inventory);
    EXPECT_EQ(entry.possible_values, c.possible);
    EXPECT_EQ(entry.metadata_error, c.metadata_error);
    EXPECT_EQ(entry.options.size(), c.possible.size());
    // A discrete setting has no range, and this holds as well when its options were refused.
    EXPECT_EQ(entry.minimum, std::nullopt);
  }
}

TEST_F(SettingInventoryTest, OptionsCarryTheirDataTypeAndTrimmedTexts) {
  PowerStore store;
  store.group(kGroupA).discrete("0c000000-0000-4000-8000-000000000002", {0, 1});
  store.last().options[0].name = "  Off  ";
  store.last().options[0].description = " Turns it off. ";
  store.last().options[1].data.assign(300, 7);  // larger than the first buffer
  store.last().options[1].value_type = 3;
  store.install(machine());
  auto options = read_setting_options(power(), guid(kGroupA), guid("0c000000-0000-4000-8000-000000000002"));
  ASSERT_TRUE(options) << options.error().message;
  ASSERT_EQ(options->size(), 2u);
  // The store still holds the spaces around both texts; they are removed while reading.
  EXPECT_EQ(json::to_compact((*options)[0]),
            R"({"index":0,"name":"Off","data":[0,0,0,0],"value_type":4,"description":"Turns it off."})");
  EXPECT_EQ((*options)[1].data->size(), 300u);
  EXPECT_EQ((*options)[1].value_type, 3u);
  // The index list is read by a separate function and has to agree with the options above.
  EXPECT_EQ(*read_option_indices(power(), guid(kGroupA), guid("0c000000-0000-4000-8000-000000000002")),
            (std::vector<std::uint32_t>{0, 1}));
}

TEST_F(SettingInventoryTest, OptionReadFailuresStopTheOptionsOfTheirSettingOnly) {
  struct Case {
    std::function<void(PowerStore&)> shape;
    std::function<void()> arm;
    std::string metadata_error;
  };
  const char* setting = "0c000000-0000-4000-8000-000000000003";
  // The last argument of fail_next is the number of calls let through first. With 1, option 0 is
  // read and option 1 fails. With 256, the name calls for indexes 0 to 255 pass and the one for
  // 256, which checks that the options have ended, fails.
  const Case cases[] = {
      {[](PowerStore& s) { s.setting(0).options[1].name = " \t"; }, [] {}, "选项 1 名称为空"},
      {[](PowerStore& s) { s.setting(0).options[1].name = ""; }, [] {}, "选项 1 名称为空"},
      {[](PowerStore&) {}, [this] { faults().fail_next("PowerReadPossibleValue", 5, 1); }, "选项 1 读取失败: 5"},
      {[](PowerStore&) {}, [this] { faults().fail_next("PowerReadPossibleFriendlyName", 31, 256); },
       "离散选项终止检查失败: 31"},
      {[](PowerStore&) {}, [this] { faults().fail_next("PowerReadValueMin", 5, 1); }, "值域类型读取失败: 5"},
  };
  for (const auto& c : cases) {
    // A failure armed by one case but not used up must not strike the next.
    faults().clear();
    PowerStore store;
    store.group(kGroupA).discrete(setting, {0, 1}).range("0c000000-0000-4000-8000-000000000004");
    // The failing setting is the first; the range after it still reads.
    c.shape(store);
    store.install(machine());
    // Armed only now, so that the calls let through are counted from the start of the read below.
    c.arm();
    auto raw = read_scheme_inventory(power(), guid(kScheme));
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->settings.size(), 2u);
    EXPECT_EQ(raw->settings[0].metadata_error, c.metadata_error);
    // Nothing is kept of a broken list: even when option 0 was read without trouble, it is dropped
    // with the rest.
    EXPECT_TRUE(raw->settings[0].options.empty());
    EXPECT_TRUE(raw->settings[0].possible_values.empty());
    EXPECT_EQ(raw->settings[1].maximum, 100u) << c.metadata_error;
  }
}

TEST_F(SettingInventoryTest, ValueAndNameFailuresLandInTheirFields) {
  PowerStore store;
  store.group(kGroupA, "Group A").range("0c000000-0000-4000-8000-000000000005");
  store.last_value().ac.reset();  // the scheme holds a DC value only
  store.range("0c000000-0000-4000-8000-000000000006", "");
  store.last().description.clear();
  store.last().units = "  ms ";
  store.install(machine());
  auto inventory = classified();
  ASSERT_TRUE(inventory);
  const auto& dc_only = inventory->settings[0];
  EXPECT_EQ(dc_only.ac, std::nullopt);
  EXPECT_EQ(dc_only.dc, 50u);
  // Both codes are reported even if only one read failed: 2 is the Windows code for not found and
  // 0 is success.
  EXPECT_EQ(dc_only.error, "AC 读取码 2；DC 读取码 0");
  EXPECT_EQ(dc_only.subgroup_name, "Group A");
  const auto& nameless = inventory->settings[1];
  // A setting without a name shows its GUID instead, while a missing description simply stays
  // empty.
  EXPECT_EQ(nameless.name, "0c000000-0000-4000-8000-000000000006");
  EXPECT_EQ(nameless.description, "");
  EXPECT_EQ(nameless.units, "ms");
  // This entry also lacks a name and a description, so the reason shows that being outside the
  // catalogue is judged first.
  EXPECT_EQ(nameless.applicability_reason, "此 GUID/子组不在已核对目录；需核查供应方语义和依赖后接入");
}

TEST_F(SettingInventoryTest, AGroupThatCannotBeListedIsOneErrorLine) {
  PowerStore store;
  store.group(kGroupA).range("0c000000-0000-4000-8000-000000000007");
  store.group(kGroupB).range("0c000000-0000-4000-8000-000000000008");
  store.install(machine());
  // Calls 1-3 list the two subgroups and the end; call 4 is index 0 of group A.
  faults().fail_next("PowerEnumerate", 5, 3);
  auto inventory = classified();
  ASSERT_TRUE(inventory);
  EXPECT_EQ(inventory->errors, (std::vector<std::string>{std::string(kGroupA) + ": PowerEnumerate index 0: 5"}));
  ASSERT_EQ(inventory->settings.size(), 1u);
  EXPECT_EQ(inventory->settings[0].guid, "0c000000-0000-4000-8000-000000000008");

  // One call passes and the second, index 1 of the list of groups, fails. There is no group to pin
  // this error on, so the read as a whole fails.
  faults().fail_next("PowerEnumerate", 5, 1);
  EXPECT_EQ(classified().error().message, "PowerEnumerate index 1: 5");
  // The call succeeds with code 0 but reports 12 bytes where a GUID takes 16. That counts as a
  // failure too, which is why the message ends in 0.
  sim_power().report_size_next("PowerEnumerate", 12, 0);
  EXPECT_EQ(classified().error().message, "PowerEnumerate index 0: 0");
}

TEST_F(SettingInventoryTest, AGroupPastTheEnumerationBudgetIsIncomplete) {
  // Adds a group to the default machine instead of installing a store, so kBalanced is still there
  // to be read.
  machine().mutate(platform::sim::MachineArea::power, [](platform::sim::MachineState& s) {
    SimPowerSubgroup crowded{.guid = kGroupA, .name = "Crowded"};
    for (int i = 0; i < 4097; ++i) {
      char guid[40];
      // Each GUID is 36 characters and a terminator, which fits the 40 bytes. The counter fills
      // the last group in hexadecimal, so the 4097 GUIDs are all different.
      std::snprintf(guid, sizeof guid, "0d000000-0000-4000-8000-%012x", i);
      crowded.settings.push_back(SimPowerSetting{.guid = guid});
    }
    s.power.subgroups.push_back(std::move(crowded));
  });
  auto inventory = read_scheme_inventory(power(), guid(kBalanced));
  ASSERT_TRUE(inventory);
  // The read still succeeds; only this line tells the caller that the group's list was cut off.
  EXPECT_EQ(inventory->errors.back(), std::string(kGroupA) + ": PowerEnumerate 未正常结束，清单不完整");
}

TEST_F(SettingInventoryTest, NoSubgroupSettingsComeLastAndRawEntriesAreNotClassified) {
  PowerStore store;
  // The no-subgroup entry is stored first on purpose, so its last place in the result comes from
  // the reader and not from the order in the store.
  store.group(platform::sim::kNoSubgroupGuid, "No subgroup").range("0c000000-0000-4000-8000-000000000009");
  store.group(kProcessor, "Processor").range("893dee8e-2bef-41e0-89c6-b55d0929964c", "Minimum processor state");
  store.install(machine());
  auto raw = read_scheme_inventory(power(), guid(kScheme));
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->settings.size(), 2u);
  // The raw read already gives a named processor setting its key. Other settings have none until
  // classification fills it in.
  EXPECT_EQ(raw->settings[0].key, "min_processor_state");
  EXPECT_EQ(raw->settings[0].group, "频率缩放");
  EXPECT_EQ(raw->settings[0].search_status, "manual_only");
  EXPECT_EQ(raw->settings[0].search_reason, "尚无该参数的专用刺激/评分方法；不纳入当前 CPU 自动筛选");
  const auto& outside = raw->settings[1];
  EXPECT_EQ(outside.subgroup_guid, "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(outside.subgroup_name, "none");
  EXPECT_EQ(outside.group, "手动设置");
  EXPECT_EQ(outside.search_reason, "用户偏好或其他设备场景；不交给 CPU 吞吐负载自动决定");
  EXPECT_FALSE(outside.key);
  EXPECT_EQ(outside.manual_status, "");
  // A raw inventory carries an untouched MachineSupport, because capabilities are filled in only
  // on the classified path.
  EXPECT_EQ(json::to_compact(raw->machine), json::to_compact(MachineSupport{}));

  auto inventory = classified();
  ASSERT_TRUE(inventory);
  // Classification replaces the search status and reason of the raw read, so the two entries that
  // differed above now carry the same text.
  for (const auto& entry : inventory->settings) {
    EXPECT_EQ(entry.search_status, "paused");
    EXPECT_EQ(entry.search_reason, "自动校准已暂停；手动编辑不运行候选发现或负载");
  }
  EXPECT_EQ(inventory->settings[1].key, "00000000-0000-0000-0000-000000000000/0c000000-0000-4000-8000-000000000009");
}

TEST_F(SettingInventoryTest, TextsGrowOnceAndGiveUpAfterThreeCalls) {
  // At 200 characters the name does not fit the first buffer, so one call learns the size and a
  // second one reads the text.
  std::string long_name(200, 'n');
  PowerStore store;
  store.group(kGroupA).range("0c000000-0000-4000-8000-00000000000a", long_name.c_str());
  store.install(machine());
  const auto setting = guid("0c000000-0000-4000-8000-00000000000a");
  // The simulator's counter keeps running, so the test takes the difference between two readings.
  const auto before = sim_power().calls("PowerReadFriendlyName");
  EXPECT_EQ(read_friendly_name(power(), guid(kScheme), guid(kGroupA), setting), long_name);
  EXPECT_EQ(sim_power().calls("PowerReadFriendlyName") - before, 2u);

  // The call now asks for a larger buffer every time. The reader stops after three tries and
  // leaves the description empty, and the name is still read normally.
  sim_power().answer_more_data_always("PowerReadDescription");
  const auto described = sim_power().calls("PowerReadDescription");
  const auto entry = read_setting_entry(power(), guid(kScheme), guid(kGroupA), setting);
  EXPECT_EQ(entry.description, "");
  EXPECT_EQ(sim_power().calls("PowerReadDescription") - described, 3u);
  EXPECT_EQ(entry.name, long_name);
}

TEST_F(SettingInventoryTest, MachineSupportIsReadAfreshForEachInventory) {
  auto first = classified(kBalanced);
  ASSERT_TRUE(first);
  EXPECT_EQ(json::to_compact(first->machine),
            R"({"efficiency_classes":null,"battery":false,"lid":false,"sleep_button":false,"power_button":true,)"
            R"("standby":true,"hibernate":true,"modern_standby":false,"video_dim":false})");
  // The capabilities and the topology come from separate sources: with the first failing, its
  // eight fields are null while efficiency_classes still gets the 2 supplied by the callback.
  faults().fail_next("GetPwrCapabilities", 1);
  auto unread = read_setting_inventory(power(), guid(kBalanced), [] { return Result<std::uint64_t>(2); });
  ASSERT_TRUE(unread);
  EXPECT_EQ(serialize_machine_support_text(unread->machine),
            "{\n  \"efficiency_classes\": 2,\n  \"battery\": null,\n  \"lid\": null,\n  \"sleep_button\": null,\n"
            "  \"power_button\": null,\n  \"standby\": null,\n  \"hibernate\": null,\n  \"modern_standby\": null,\n"
            "  \"video_dim\": null\n}");
}

TEST_F(SettingInventoryTest, TheLaptopConfirmsItsBatteryLidAndModernStandby) {
  auto laptop = platform::sim::decode_machine_state(
      read_host_file(golden_path("../../fixtures/machines/laptop.json")));
  ASSERT_TRUE(laptop) << laptop.error().message;
  // Only the power area is taken from the decoded laptop; the rest of the simulated machine stays
  // as the fixture made it.
  machine().mutate(platform::sim::MachineArea::power, [&](platform::sim::MachineState& s) { s.power = laptop->power; });
  auto inventory = classified(kBalanced);
  ASSERT_TRUE(inventory);
  EXPECT_EQ(inventory->machine.battery, true);
  EXPECT_EQ(inventory->machine.modern_standby, true);
  EXPECT_EQ(inventory->machine.standby, true) << "modern standby counts as standby";
  // A setting that is not in the inventory gives the word missing, so the comparison fails with a
  // readable text.
  const auto verdict_of = [&](const char* guid) {
    for (const auto& e : inventory->settings)
      if (e.guid == guid) return e.applicability_status;
    return std::string("missing");
  };
  EXPECT_EQ(verdict_of("5ca83367-6e45-459f-a27b-476b1d01c936"), "editable");        // lid close
  EXPECT_EQ(verdict_of("637ea02f-bbcb-4015-8e2c-a1c7b9c0b546"), "editable");        // critical battery action
  EXPECT_EQ(verdict_of("d502f7ee-1dc7-4efd-a55d-f04b6f5c0545"), "editable");        // deep sleep
  EXPECT_EQ(verdict_of("893dee8e-2bef-41e0-89c6-b55d0929964d"), "unconfirmed");     // class 1: topology unknown
  // The laptop's store replaced the default one, and it holds no high performance scheme. The
  // answer is a definite false, not a failed read.
  EXPECT_FALSE(*scheme_exists(power(), guid(kHighPerformance)));
}

}  // namespace
}  // namespace kova::testing
