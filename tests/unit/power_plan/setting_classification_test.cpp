/*
 * Pins down the verdict, reason text and edit permission that classification gives a setting on a
 * given machine, along with the rules for allowed values and for named processor keys. Hand-made
 * machines and entries feed classify_setting, which writes its result into the entry it is given.
 * The later tests call the smaller checks directly: the value domain, the applicability of named
 * keys, and the relations between values written together. No power store is read, so each outcome
 * depends only on the literals in its case.
 */
#include "power_plan/setting_classification.h"

#include <gtest/gtest.h>

#include <functional>

#include "power_plan_fixture.h"

namespace kova::power_plan {
namespace {

using testing::kProcessor;
// The subgroup GUIDs come first and the setting GUIDs after them. entry() takes one of each in
// that order, and since both are plain strings a swapped pair would still compile.
constexpr const char* kButtons = "4f971e89-eebd-4455-a8de-9e59040e7347";
constexpr const char* kBattery = "e73a048d-bf27-4f12-9731-8b2076e8891f";
constexpr const char* kSleep = "238c9fa8-0aad-41ed-83f4-97be242c8f20";
constexpr const char* kVideo = "7516b95f-f776-4464-8c53-06167f40cc99";
constexpr const char* kIdleResiliency = "2e601130-5351-4d9d-8e04-252966bad054";
constexpr const char* kIe = "02f815b5-a5cf-4c84-bf20-649d1f75d3d8";
constexpr const char* kUsb = "2a737441-1930-4402-8d77-b2bebba308a3";

// These two differ only in their last digit but need different machines: the first wants at least
// 2 efficiency classes, the second at least 3.
constexpr const char* kMinState1 = "893dee8e-2bef-41e0-89c6-b55d0929964d";
constexpr const char* kMinState2 = "893dee8e-2bef-41e0-89c6-b55d0929964e";
constexpr const char* kHeteroIncrease = "b000397d-9b0b-483d-98c9-692a6060cfbf";
constexpr const char* kHeteroIncrease1 = "b000397d-9b0b-483d-98c9-692a6060cfc0";
constexpr const char* kLidClose = "5ca83367-6e45-459f-a27b-476b1d01c936";
constexpr const char* kPowerButton = "7648efa3-dd9c-4e3e-b566-50f929386280";
constexpr const char* kCriticalAction = "637ea02f-bbcb-4015-8e2c-a1c7b9c0b546";
constexpr const char* kHibernateAfter = "9d7815a6-7ee4-497e-8888-515a05f02364";
constexpr const char* kSleepAfter = "29f6c1db-86da-48c5-9fdb-f2b67b1f44da";
constexpr const char* kDeepSleep = "d502f7ee-1dc7-4efd-a55d-f04b6f5c0545";
constexpr const char* kDimAfter = "17aaa29b-8b43-4b94-aafe-35f64daaf1ee";
using testing::kMinState;
constexpr const char* kUsbSuspend = "48e6b7a6-50f5-4782-a5d4-53bb8f07e226";

// An editable verdict has two wordings: this one for the processor subgroup, the next for settings
// of other subgroups.
const char* const kEditableProcessor =
    "允许手动保存与回读；自主模式、空闲状态或工作负载可能使设置不产生行为变化";
const char* const kEditableOther =
    "允许手动保存与回读；偏好由用户决定，设备策略是否生效取决于对应硬件/驱动";

// Each field gets a definite answer here, so none counts as unread. laptop() and topology_unread()
// start from this record and change only what differs.
MachineSupport desktop() {
  MachineSupport m;
  m.efficiency_classes = 1;
  m.battery = false;
  m.lid = false;
  m.sleep_button = false;
  m.power_button = true;
  m.standby = true;
  m.hibernate = true;
  m.modern_standby = false;
  m.video_dim = false;
  return m;
}

MachineSupport laptop() {
  MachineSupport m = desktop();
  m.efficiency_classes = 2;
  m.battery = m.lid = m.sleep_button = m.modern_standby = m.video_dim = true;
  return m;
}

// Fields left unset mean that the capability could not be read, which is not the same as false: a
// missing lid gives not_applicable, an unread one gives unconfirmed.
MachineSupport capabilities_unread() {
  MachineSupport m;
  m.efficiency_classes = 1;
  return m;
}

MachineSupport topology_unread() {
  MachineSupport m = desktop();
  m.efficiency_classes.reset();
  return m;
}

// A complete range setting, 0-100 by 1, currently 50 on both power sources.
SettingEntry entry(const char* subgroup, const char* guid) {
  SettingEntry e;
  e.subgroup_guid = subgroup;
  e.guid = guid;
  // The name must differ from the GUID and the description must not be empty, or the entry gets
  // the verdict for missing documentation, as the cases no_friendly_name and no_description show.
  e.name = "Setting";
  e.description = "What the setting does.";
  e.group = "手动设置";
  e.ac = 50;
  e.dc = 50;
  e.minimum = 0;
  e.maximum = 100;
  e.increment = 1;
  return e;
}

// Hibernate stays true, as taken over from desktop(), so the added warning in the
// lid_without_standby case comes from the lack of standby alone.
MachineSupport lid_without_standby() {
  MachineSupport m = laptop();
  m.standby = false;
  return m;
}

// The machine is named by its maker, not held by value: GCC 12's optimiser (a Release
// build) stops with an internal error on a table that builds these records in place.
struct ClassificationCase {
  const char* name;
  MachineSupport (*machine)();
  SettingEntry setting;
  const char* status;
  // Held as a string and not a pointer because many reasons are put together at run time by
  // lacking() and unreadable(), whose temporaries would be gone before the loop reads them.
  std::string reason;
  // Separate from the status: a setting may be not_applicable on this machine and still be
  // editable, because saving a value needs only a valid identity, values that were read and a
  // usable domain.
  bool editable;
};

// Goes with not_applicable, for a capability that was read and is absent. unreadable() goes with
// unconfirmed, for one whose state is not known.
std::string lacking(const std::string& what) {
  return "系统能力报告不具备" + what + "；保存策略不代表该功能生效";
}
std::string unreadable(const std::string& what) {
  return "无法读取" + what + "能力；不能仅凭设置存在判断适用";
}

// The entry is taken by value, so the change works on a copy and a varied entry can be written
// inside the table as one expression.
SettingEntry with(SettingEntry e, const std::function<void(SettingEntry&)>& change) {
  change(e);
  return e;
}

TEST(SettingClassificationTest, VerdictsFollowTheCatalogueAndTheMachine) {
  const std::string two = "至少 2 个处理器效率类别";
  const std::string three = "至少 3 个处理器效率类别";
  // Some neighbouring cases differ in one point that matters. In value_off_grid the DC value 52 is
  // not on the steps 0, 5, 10 and so on, yet the domain is whole and the entry stays editable; in
  // increment_zero there is no usable step and it does not. A zero subgroup GUID still allows
  // editing, whereas a zero setting GUID does not.
  const ClassificationCase cases[] = {
      {"outside_catalogue", desktop, entry(kProcessor, "df142941-20f3-4edf-9a4a-9c83d3d717d1"),
       "unconfirmed", "此 GUID/子组不在已核对目录；需核查供应方语义和依赖后接入", true},
      {"class1_on_one_class", desktop, entry(kProcessor, kMinState1), "not_applicable", lacking(two), true},
      {"class2_on_two_classes", laptop, entry(kProcessor, kMinState2), "not_applicable", lacking(three), true},
      {"class1_topology_unread", topology_unread, entry(kProcessor, kMinState1), "unconfirmed",
       unreadable(two), true},
      {"class2_topology_unread", topology_unread, entry(kProcessor, kMinState2), "unconfirmed",
       unreadable(three), true},
      {"hetero_threshold_class1_needs_three", laptop, entry(kProcessor, kHeteroIncrease1),
       "not_applicable", lacking(three), true},
      {"hetero_threshold_packed", laptop, entry(kProcessor, kHeteroIncrease), "unconfirmed",
       "GUID 已核对；分效率类别的打包阈值编码与交叉依赖未确认，不能按普通百分比写入", true},
      {"class1_on_hybrid", laptop, entry(kProcessor, kMinState1), "editable", kEditableProcessor, true},
      {"lid_on_desktop", desktop, entry(kButtons, kLidClose), "not_applicable", lacking("机盖"), true},
      {"lid_without_standby", lid_without_standby, entry(kButtons, kLidClose), "editable",
       std::string(kEditableOther) + "；系统未具备待机/休眠能力时，对应动作不保证生效", true},
      {"power_button_on_desktop", desktop, entry(kButtons, kPowerButton), "editable", kEditableOther, true},
      {"battery_action_follows_battery", desktop, entry(kBattery, kCriticalAction), "not_applicable",
       lacking("系统电池"), true},
      {"caps_unread_battery", capabilities_unread, entry(kBattery, kCriticalAction), "unconfirmed",
       unreadable("系统电池"), true},
      {"caps_unread_lid", capabilities_unread, entry(kButtons, kLidClose), "unconfirmed", unreadable("机盖"), true},
      {"caps_unread_power_button", capabilities_unread, entry(kButtons, kPowerButton), "unconfirmed",
       unreadable("电源按钮"), true},
      {"caps_unread_hibernate", capabilities_unread, entry(kSleep, kHibernateAfter), "unconfirmed",
       unreadable("S4 和休眠文件"), true},
      {"caps_unread_standby", capabilities_unread, entry(kSleep, kSleepAfter), "unconfirmed",
       unreadable("待机状态"), true},
      {"caps_unread_modern_standby", capabilities_unread, entry(kIdleResiliency, kDeepSleep), "unconfirmed",
       unreadable("Modern Standby"), true},
      {"caps_unread_video_dim", capabilities_unread, entry(kVideo, kDimAfter), "unconfirmed",
       unreadable("系统显示亮度调节"), true},
      {"modern_standby_on_laptop", laptop, entry(kIdleResiliency, kDeepSleep), "editable", kEditableOther, true},
      {"old_browser_timer", desktop, entry(kIe, "4c793e7d-a264-42e1-87d3-7a0d2f523ccd"), "unconfirmed",
       "旧 Internet Explorer 计时器策略；未确认本机仍有消费此策略的组件", true},
      {"confirmed_unnamed", desktop, entry(kUsb, kUsbSuspend), "editable", kEditableOther, true},
      {"value_read_failed", desktop,
       with(entry(kProcessor, kMinState), [](auto& e) {
         // The value and its error are changed together, in the form a failed AC read leaves
         // behind. The verdict then repeats the error text after a fixed prefix.
         e.ac.reset();
         e.error = "AC 读取码 2；DC 读取码 0";
       }),
       "unconfirmed", "当前值或值域读取失败：AC 读取码 2；DC 读取码 0", false},
      {"options_unread", desktop,
       with(entry(kProcessor, kMinState),
            [](auto& e) {
              // With no options either, clearing the range leaves the entry without any domain, so
              // it cannot be edited although both current values are present.
              e.minimum.reset();
              e.maximum.reset();
              e.increment.reset();
              e.metadata_error = "离散选项超过已支持的编号范围";
            }),
       "unconfirmed", "当前值或值域读取失败：离散选项超过已支持的编号范围", false},
      {"no_friendly_name", desktop,
       with(entry(kProcessor, kMinState), [](auto& e) { e.name = e.guid; }), "unconfirmed",
       "缺少系统参数说明，暂不能确认手动设置语义", true},
      {"no_description", desktop, with(entry(kProcessor, kMinState), [](auto& e) { e.description.clear(); }),
       "unconfirmed", "缺少系统参数说明，暂不能确认手动设置语义", true},
      {"value_off_grid", desktop, with(entry(kProcessor, kMinState), [](auto& e) { e.increment = 5; e.dc = 52; }),
       "unconfirmed", "系统未提供完整合法值域，或当前 AC/DC 值不在声明范围内", true},
      {"increment_zero", desktop, with(entry(kProcessor, kMinState), [](auto& e) { e.increment = 0; }),
       "unconfirmed", "系统未提供完整合法值域，或当前 AC/DC 值不在声明范围内", false},
      {"no_subgroup_passes_identity", desktop,
       entry("00000000-0000-0000-0000-000000000000", "0e796bdb-100d-47d6-a2d5-f7d2daa51f51"), "unconfirmed",
       "此 GUID/子组不在已核对目录；需核查供应方语义和依赖后接入", true},
      {"zero_setting_guid", desktop, entry(kProcessor, "00000000-0000-0000-0000-000000000000"),
       "unconfirmed", "此 GUID/子组不在已核对目录；需核查供应方语义和依赖后接入", false},
  };
  for (const auto& c : cases) {
    // classify_setting changes its argument, so it works on a copy of the constant case.
    SettingEntry e = c.setting;
    // A leftover value is planted here so that the check at the end of the loop proves that
    // classification clears the list; an empty start would prove nothing.
    e.blocked_values = {3};
    classify_setting(e, c.machine());
    EXPECT_EQ(e.applicability_status, c.status) << c.name;
    EXPECT_EQ(e.applicability_reason, c.reason) << c.name;
    EXPECT_EQ(e.editable, c.editable) << c.name;
    // The manual status follows the edit permission alone, so a not_applicable setting can still
    // read editable here.
    EXPECT_EQ(e.manual_status, c.editable ? "editable" : "unconfirmed") << c.name;
    EXPECT_TRUE(e.blocked_values.empty()) << c.name;
  }
}

TEST(SettingClassificationTest, TheCommonTailFillsKeySourceAndManualVerdict) {
  SettingEntry outside = entry(kProcessor, "df142941-20f3-4edf-9a4a-9c83d3d717d1");
  classify_setting(outside, desktop());
  // An entry that arrives without a key is given subgroup/setting as its key. One that already has
  // a key keeps it, as min_processor_state does below.
  EXPECT_EQ(outside.key, std::string(kProcessor) + "/df142941-20f3-4edf-9a4a-9c83d3d717d1");
  // The source text has three forms: this one outside the catalogue, one naming the symbol for a
  // row that has it, and one for a catalogue row without a symbol.
  EXPECT_EQ(outside.interface_source, "Windows PowrProf 本机枚举与原生值域");
  EXPECT_EQ(outside.manual_reason, "可保存 AC/DC；原生值域已读取，不代表对应硬件一定生效");

  SettingEntry named = entry(kProcessor, kMinState);
  named.key = "min_processor_state";
  classify_setting(named, desktop());
  EXPECT_EQ(named.key, "min_processor_state");
  EXPECT_EQ(named.interface_source, "Windows SDK 10.0.26100.0 / GUID_PROCESSOR_THROTTLE_MINIMUM");
  SettingEntry unnamed = entry(kUsb, kUsbSuspend);
  classify_setting(unnamed, desktop());
  EXPECT_EQ(unnamed.interface_source, "Windows PowrProf 本机设置元数据；设备驱动消费策略");

  // Classifying twice gives the same entry.
  SettingEntry again = named;
  classify_setting(again, desktop());
  // Comparing the JSON covers all serialised fields at once. A second pass sees the key, reasons
  // and statuses of the first, so none of them may steer the outcome differently.
  EXPECT_EQ(json::to_compact(again), json::to_compact(named));

  struct Reason {
    std::function<void(SettingEntry&)> change;
    const char* reason;
  };
  // The text after the colon comes from error or from metadata_error, and a fixed phrase takes its
  // place when neither is set, as in the last two cases.
  const Reason reasons[] = {
      {[](SettingEntry& e) { e.error = "AC 读取码 5；DC 读取码 0"; }, "原生身份、AC/DC 或合法值域不完整：AC 读取码 5；DC 读取码 0"},
      {[](SettingEntry& e) { e.metadata_error = "值域类型读取失败: 5"; }, "原生身份、AC/DC 或合法值域不完整：值域类型读取失败: 5"},
      {[](SettingEntry& e) { e.dc.reset(); }, "原生身份、AC/DC 或合法值域不完整：缺少可验证的设置元数据"},
      // Option numbers that are not the options' indexes.
      {[](SettingEntry& e) {
         // Two possible values face a single option, so the lists {0, 1} and {0} disagree and the
         // domain counts as incomplete.
         e.possible_values = {0, 1};
         e.options = {SettingOption{.index = 0, .name = "Off"}};
       },
       "原生身份、AC/DC 或合法值域不完整：缺少可验证的设置元数据"},
  };
  for (const auto& r : reasons) {
    SettingEntry e = entry(kProcessor, kMinState);
    r.change(e);
    classify_setting(e, desktop());
    EXPECT_FALSE(e.editable) << r.reason;
    EXPECT_EQ(e.manual_reason, r.reason);
  }
}

TEST(SettingClassificationTest, ValuesMustLieInTheDeclaredDomain) {
  SettingEntry range = entry(kProcessor, kMinState);
  range.minimum = 10;
  range.maximum = 40;
  range.increment = 5;
  // These are the minimum, a value inside (10 plus three steps of 5) and the maximum, so both ends
  // belong to the range.
  for (std::uint32_t v : {10u, 25u, 40u}) EXPECT_TRUE(entry_value_allowed(range, v)) << v;
  // 0 is below the minimum, 12 is 2 past a step, 45 is on a step but beyond the maximum, and the
  // last is the largest 32-bit value.
  for (std::uint32_t v : {0u, 12u, 45u, 4294967295u}) EXPECT_FALSE(entry_value_allowed(range, v)) << v;
  range.maximum = 5;
  EXPECT_FALSE(entry_value_allowed(range, 10)) << "maximum below minimum";

  SettingEntry discrete = entry(kProcessor, kMinState);
  // The range 0-100 by 1 set by entry() stays in place and would admit 2, so the refusal below can
  // come only from the option list.
  discrete.possible_values = {0, 1, 3};
  EXPECT_TRUE(entry_value_allowed(discrete, 3));
  EXPECT_FALSE(entry_value_allowed(discrete, 2)) << "options win over a range";
}

TEST(SettingClassificationTest, NamedKeysAreOfferedOnlyWhereTheyApply) {
  struct Case {
    const char* key;
    // Empty means that the topology has not been read, which leaves heterogeneous keys
    // unconfirmed; false rules them out.
    std::optional<bool> hybrid;
    // 1 means on and 0 off. Another number such as 2 is treated like a missing value, as the two
    // decrease_time rows show.
    std::optional<std::uint32_t> autonomous;
    // Empty means that nothing speaks against offering the key.
    std::optional<Verdict> verdict;
  };
  const Verdict topology{"unconfirmed", "尚未读到完整处理器拓扑；未确认异构参数适用性"};
  const Verdict not_hybrid{"not_applicable", "已确认当前处理器不是混合架构；此异构参数不适用"};
  const Verdict autonomous_on{"not_applicable", "自主性能模式已启用；传统升降频策略不适用"};
  const Verdict autonomous_unknown{"unconfirmed", "未确认自主性能模式状态；暂不试写传统升降频策略"};
  // Rows with two grounds for refusal fix the order of the checks: increase_policy_class1 with
  // hybrid false and autonomous 1 must report the processor type, not the autonomous mode.
  const Case cases[] = {
      {"epp_class1", true, 1, std::nullopt},
      {"epp_class1", false, 0, not_hybrid},
      {"min_processor_state_class1", std::nullopt, 0, topology},
      {"schedule_policy", std::nullopt, 0, topology},
      {"short_schedule_policy", true, 1, std::nullopt},
      {"increase_policy_class1", true, 1, autonomous_on},
      {"increase_policy_class1", false, 1, not_hybrid},
      {"decrease_time", true, std::nullopt, autonomous_unknown},
      {"decrease_time", true, 2, autonomous_unknown},
      {"increase_threshold", std::nullopt, 0, std::nullopt},
      {"autonomous_window", std::nullopt, 0,
       Verdict{"unconfirmed", "尚未确认 CPPC v2 活动窗口接口；仅查看，不根据设置存在推断生效"}},
      {"epp", std::nullopt, std::nullopt, std::nullopt},
      {"min_cores", false, 1, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(named_key_applicability(c.key, c.hybrid, c.autonomous), c.verdict) << c.key;
}

TEST(SettingClassificationTest, NamedKeyRelationsHoldAfterTheCandidatesReplaceCurrentValues) {
  // Builds a 0-100 range in steps of 1 with the given current AC value. The empty braces mean no
  // discrete options, whereas boost_mode below has options and no range.
  const auto row = [](const char* key, const char* guid, std::uint32_t ac) {
    return ProcessorSettingRange{key, "", guid, ac, {}, 0, 100, 1};
  };
  const std::vector<ProcessorSettingRange> settings = {
      row("min_cores", "0cc5b647-c1df-4637-891a-dec35c318583", 10),
      row("max_cores", "ea062031-0e34-4ff1-9b6d-eb1059334028", 50),
      row("min_processor_state", kMinState, 5),
      ProcessorSettingRange{"boost_mode", "", "be337238-0d82-4146-a960-4f3749d470c7", 2, {0, 1, 2}, {}, {}, {}},
  };
  struct Case {
    const char* name;
    std::vector<ProcessorSettingWrite> candidates;
    bool allowed;
  };
  // Candidates are laid over the current values before pairs are compared. min_cores 60 fails
  // against the current max_cores 50 but passes when max_cores 80 is written with it. In
  // same_key_twice both 20 and 30 would fit under 50, so the repeated key itself is the reason.
  // min_processor_state may go to 100 because the settings hold no maximum to compare it with.
  const Case cases[] = {
      {"min_above_current_max", {{"min_cores", "0cc5b647-c1df-4637-891a-dec35c318583", 60}}, false},
      {"both_moved_together",
       {{"min_cores", "0cc5b647-c1df-4637-891a-dec35c318583", 60},
        {"max_cores", "ea062031-0e34-4ff1-9b6d-eb1059334028", 80}},
       true},
      {"pair_without_upper_setting", {{"min_processor_state", kMinState, 100}}, true},
      {"same_key_twice",
       {{"min_cores", "0cc5b647-c1df-4637-891a-dec35c318583", 20},
        {"min_cores", "0cc5b647-c1df-4637-891a-dec35c318583", 30}},
       false},
      {"outside_domain", {{"boost_mode", "be337238-0d82-4146-a960-4f3749d470c7", 3}}, false},
      {"guid_of_another_setting", {{"min_cores", kMinState, 20}}, false},
      {"unknown_key", {{"epp", "36687f9e-e3a5-4dbf-b1dc-15eb381c6863", 20}}, false},
      {"nothing_to_write", {}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_named_key_relations(c.candidates, settings), c.allowed) << c.name;
}

}  // namespace
}  // namespace kova::power_plan
