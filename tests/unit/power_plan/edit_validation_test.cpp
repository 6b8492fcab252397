/*
 * Follows a power setting edit from request to write: validation resolves keys into subgroup and
 * GUID, revalidation checks resolved edits against a newer list, and the write puts them into a
 * scheme copy that is not active. The validation tests work on hand-built entries and need no
 * machine; refusal() turns each outcome into text, so tables can compare exact messages. The write
 * tests use the simulated power functions and a copy of the balanced scheme. There edits must be
 * resolved against the copy before they are written, and the write checks the seen values again.
 */
#include "power_plan/edit_validation.h"

#include <gtest/gtest.h>

#include "power_plan/inventory_reader.h"
#include "power_plan/scheme_access.h"
#include "power_plan/setting_catalogue.h"
#include "power_plan_fixture.h"
#include "setting_entries.h"

namespace kova::testing {
namespace {

using namespace power_plan;

constexpr const char* kBattery = "e73a048d-bf27-4f12-9731-8b2076e8891f";
constexpr const char* kCritical = "9a66d8d7-4ff7-4ef9-b5a2-5a326ca2a469";
constexpr const char* kReserve = "f3c5027d-cd16-4930-aa6b-90db844a8f00";
constexpr const char* kLow = "8183ba9a-e910-48da-8769-14ae6dc1170a";
// Handed to the duplication as the new scheme's GUID, so the tests can name the copy without
// asking which GUID it got.
constexpr const char* kEditedCopy = "0f4b5c2e-3a71-4d2b-9c55-6e8f11aa2b20";

// An editable entry of a 0-100 range.
SettingEntry entry(const char* subgroup, const char* guid, const char* key, std::optional<std::uint32_t> ac,
                   std::optional<std::uint32_t> dc) {
  // The display name differs from the key on purpose: an expected message then shows whether it
  // quotes the name, as in "Name of low", or the raw key, as for an unknown setting.
  return editable_entry(subgroup, guid, key, std::string("Name of ") + key, ac, dc);
}

// Tests change these entries by position, so keep the order: 1 is the maximum state, 2 critical, 3
// reserve, 4 low. The values hold every pair (5 up to 70 or 100, and 5, 7, 10), and the maximum
// differs between AC and DC so that a mix-up of the two shows.
std::vector<SettingEntry> stock_entries() {
  return {entry(kProcessor, kMinState, "min_processor_state", 5, 5),
          entry(kProcessor, kMaxState, "max_processor_state", 70, 100),
          entry(kBattery, kCritical, "critical", 5, 5), entry(kBattery, kReserve, "reserve", 7, 7),
          entry(kBattery, kLow, "low", 10, 10)};
}

// Gives "ok" or the refusal's exact message, which lets accepted and refused requests share one
// table.
std::string refusal(const std::vector<Edit>& edits, const std::vector<SettingEntry>& entries = stock_entries()) {
  auto resolved = validate_power_edits(edits, entries);
  return resolved ? "ok" : resolved.error().message;
}

TEST(EditValidationTest, CountsAtMostTwoEditsPerEntry) {
  const auto entries = stock_entries();
  std::vector<Edit> edits;
  for (const auto& e : entries)
    for (Supply supply : {Supply::ac, Supply::dc}) {
      // Needs a value for both supplies, which each stock entry has. Seen and wanted are equal, so
      // no bound can be crossed and the count is what decides.
      const std::uint32_t now = *(supply == Supply::ac ? e.ac : e.dc);
      edits.push_back({*e.key, supply, now, now});
    }
  // Unchanged values are still edits; the pairs hold.
  EXPECT_EQ(refusal(edits), "ok");
  // Five entries with two supplies allow ten edits. The eleventh repeats the first, yet the count
  // is what gets reported, so it is checked before repeated keys.
  edits.push_back(edits.front());
  EXPECT_EQ(refusal(edits), "修改数量超过完整清单");
  EXPECT_EQ(refusal({}), "ok");
  EXPECT_TRUE(validate_power_edits({}, entries)->empty());
}

TEST(EditValidationTest, EachEditMustNameAnEditableEntryAtTheValueSeen) {
  auto entries = stock_entries();
  // Entry 2 is refused with its own manual reason after its name. Entry 4 blocks 9, a value inside
  // the 0-100 range and still above the reserve level of 7, so neither the range nor a pair can
  // explain that refusal.
  entries[2].editable = false;
  entries[2].manual_status = "unconfirmed";
  entries[2].manual_reason = "原生身份、AC/DC 或合法值域不完整：缺少可验证的设置元数据";
  entries[4].blocked_values = {9};
  struct Case {
    std::vector<Edit> edits;
    std::string message;
  };
  // The DC row claims to have seen 70, which is the AC value; DC holds 100, so it counts as
  // changed. 101 is the first value past the range.
  const Case cases[] = {
      {{{"max_processor_state", Supply::ac, 70, 80}, {"max_processor_state", Supply::ac, 70, 90}}, "不允许重复设置键"},
      {{{"nope", Supply::ac, 0, 1}}, "未知设置：nope"},
      {{{"critical", Supply::ac, 5, 6}}, "Name of critical：原生身份、AC/DC 或合法值域不完整：缺少可验证的设置元数据"},
      {{{"max_processor_state", Supply::dc, 70, 80}}, "Name of max_processor_state 原值已变化，请刷新清单"},
      {{{"max_processor_state", Supply::ac, 70, 101}}, "Name of max_processor_state 不在本机声明的合法值域内"},
      {{{"low", Supply::ac, 10, 9}}, "Name of low 不在本机声明的合法值域内"},
      // The same key for both power sources is two edits.
      {{{"max_processor_state", Supply::ac, 70, 80}, {"max_processor_state", Supply::dc, 100, 90}}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.edits, entries), c.message);
  auto resolved = validate_power_edits({{"reserve", Supply::dc, 7, 8}}, entries);
  ASSERT_TRUE(resolved);
  EXPECT_EQ((*resolved)[0].subgroup, kBattery);
  EXPECT_EQ((*resolved)[0].guid, kReserve);
}

TEST(EditValidationTest, BoundPairsHoldPerPowerSourceOnceTheEditsAreMade) {
  // One message covers both a lower value above the upper one and a partner without a value.
  const std::string states = "最低/最高处理器状态依赖不完整或下限大于上限";
  struct Case {
    std::vector<Edit> edits;
    std::string message;
  };
  // The pairs are judged on the values after all edits: a minimum of 80 fails against the current
  // AC maximum of 70 but passes when the same request raises that maximum to 90. The reserve level
  // is bound on both sides: 4 falls below critical at 5, 11 rises above low at 10, and 10 is still
  // allowed.
  const Case cases[] = {
      {{{"min_processor_state", Supply::ac, 5, 80}}, states},
      {{{"min_processor_state", Supply::ac, 5, 80}, {"max_processor_state", Supply::ac, 70, 90}}, "ok"},
      {{{"min_processor_state", Supply::ac, 5, 70}}, "ok"},
      // DC compares with the DC maximum (100) only; AC has no edit of the pair.
      {{{"min_processor_state", Supply::dc, 5, 80}}, "ok"},
      {{{"reserve", Supply::ac, 7, 4}}, "关键/保留电池电量依赖不完整或下限大于上限"},
      {{{"reserve", Supply::ac, 7, 11}}, "保留/低电池电量依赖不完整或下限大于上限"},
      {{{"reserve", Supply::ac, 7, 10}}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.edits), c.message);

  // A partner whose value could not be read fails the pair.
  auto entries = stock_entries();
  // The wanted minimum of 6 would fit under any usual maximum. It is refused because without the
  // AC maximum the order cannot be shown to hold.
  entries[1].ac.reset();
  EXPECT_EQ(refusal({{"min_processor_state", Supply::ac, 5, 6}}, entries), states);
}

// Every ordered pair, its settings named by their Windows SDK symbol (the reserve
// battery level has none), with values that hold the order before any edit.
struct BoundPair {
  const char* lower;
  const char* upper;
  // The start of the refusal message, which tells which pair was broken.
  const char* label;
  std::uint32_t lower_value;
  std::uint32_t upper_value;
};
// Neighbouring pairs have different values so that a wrong partner shows: raising the second
// minimum to 51 is allowed by its own maximum of 51 but would fail against the first pair's 50.
// The reserve level must have the same value, 7, in both of its rows, because the entry is built
// from the first one.
constexpr BoundPair kBoundPairs[] = {
    {"GUID_PROCESSOR_THROTTLE_MINIMUM", "GUID_PROCESSOR_THROTTLE_MAXIMUM", "最低/最高处理器状态", 10, 50},
    {"GUID_PROCESSOR_THROTTLE_MINIMUM_1", "GUID_PROCESSOR_THROTTLE_MAXIMUM_1", "类别 1 最低/最高状态", 11, 51},
    {"GUID_PROCESSOR_THROTTLE_MINIMUM_2", "GUID_PROCESSOR_THROTTLE_MAXIMUM_2", "类别 2 最低/最高状态", 12, 52},
    {"GUID_PROCESSOR_CORE_PARKING_MIN_CORES", "GUID_PROCESSOR_CORE_PARKING_MAX_CORES", "核心停泊最小/最大比例", 13, 53},
    {"GUID_PROCESSOR_CORE_PARKING_MIN_CORES_1", "GUID_PROCESSOR_CORE_PARKING_MAX_CORES_1", "类别 1 停泊最小/最大比例",
     14, 54},
    {"GUID_PROCESSOR_PERF_DECREASE_THRESHOLD", "GUID_PROCESSOR_PERF_INCREASE_THRESHOLD", "性能降低/提升阈值", 15, 55},
    {"GUID_PROCESSOR_PERF_DECREASE_THRESHOLD_1", "GUID_PROCESSOR_PERF_INCREASE_THRESHOLD_1", "类别 1 降低/提升阈值",
     16, 56},
    {"GUID_PROCESSOR_IDLE_DEMOTE_THRESHOLD", "GUID_PROCESSOR_IDLE_PROMOTE_THRESHOLD", "空闲降级/升级阈值", 17, 57},
    {"GUID_BATTERY_DISCHARGE_LEVEL_0", kReserve, "关键/保留电池电量", 5, 7},
    {kReserve, "GUID_BATTERY_DISCHARGE_LEVEL_1", "保留/低电池电量", 7, 10},
    {"GUID_DEVICE_POWER_POLICY_VIDEO_DIM_BRIGHTNESS", "GUID_DEVICE_POWER_POLICY_VIDEO_BRIGHTNESS", "变暗/正常显示亮度",
     18, 58},
};

// The catalogue's row for a symbol or, for a setting without one, its GUID.
Identity catalogued(std::string_view name) {
  for (const Identity& identity : checked_in_setting_identities())
    if (identity.symbol == name || identity.guid == name) return identity;
  // A fatal assertion cannot be used in a function that returns a value, so this records the
  // failure and returns an empty identity.
  ADD_FAILURE() << name << " is not catalogued";
  return {};
}

// One editable entry per setting of the pairs, keyed by the name it is listed under.
std::vector<SettingEntry> bound_pair_entries() {
  std::vector<SettingEntry> entries;
  // Skips a name that is already listed. A second reserve entry would make its key ambiguous and
  // raise the count of 21, which is 11 pairs with two names each, less the shared one.
  const auto add = [&](const char* name, std::uint32_t value) {
    for (const SettingEntry& e : entries)
      if (e.key == name) return;
    const Identity identity = catalogued(name);
    // The key here is the symbol, not a key such as min_processor_state from the stock entries, so
    // the validator has to recognise the pairs by the setting's identity.
    entries.push_back(editable_entry(identity.subgroup, identity.guid, name, name, value, value));
  };
  for (const BoundPair& pair : kBoundPairs) {
    add(pair.lower, pair.lower_value);
    add(pair.upper, pair.upper_value);
  }
  return entries;
}

TEST(EditValidationTest, EveryBoundPairKeepsItsLowerSettingAtMostItsUpperOne) {
  const auto entries = bound_pair_entries();
  ASSERT_EQ(entries.size(), 21u);  // the reserve level belongs to two pairs
  for (const BoundPair& pair : kBoundPairs) {
    const std::string refused = std::string(pair.label) + "依赖不完整或下限大于上限";
    const std::uint32_t low = pair.lower_value, high = pair.upper_value;
    struct Case {
      const char* key;
      std::uint32_t seen, value;
      std::string message;
    };
    // Each case starts from the untouched entries and moves one side. For the reserve level the
    // other pair still holds: lowering it to 5 leaves it under low at 10, and raising it to 10
    // leaves it above critical at 5, so the expected label is the one of the pair being tested.
    const Case cases[] = {
        {pair.lower, low, high, "ok"},           // equal holds
        {pair.lower, low, high + 1, refused},    // the minimum above the maximum
        {pair.upper, high, low - 1, refused},    // the maximum below the minimum
        {pair.upper, high, low, "ok"},
    };
    for (const Case& c : cases)
      for (const Supply supply : {Supply::ac, Supply::dc})
        EXPECT_EQ(refusal({{c.key, supply, c.seen, c.value}}, entries), c.message)
            << pair.label << ": " << c.key << " " << c.seen << " -> " << c.value
            << (supply == Supply::ac ? " (AC)" : " (DC)");
  }
}

TEST(EditValidationTest, RevalidationKeepsEachEditOnItsSetting) {
  auto resolved = validate_power_edits({{"reserve", Supply::ac, 7, 8}}, stock_entries());
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(revalidate_resolved_edits(*resolved, stock_entries()));
  auto moved = stock_entries();
  // Only the last digit differs. The key still exists, but it now stands for another setting than
  // the one resolved, so writing by the stored GUID would no longer match the list.
  moved[3].guid = "f3c5027d-cd16-4930-aa6b-90db844a8f01";
  EXPECT_EQ(revalidate_resolved_edits(*resolved, moved).error().message, "设置键与子组/GUID 身份不一致");
  auto changed = stock_entries();
  // 6 still lies between critical and low, so the difference from the seen 7 is what is refused.
  changed[3].ac = 6;
  EXPECT_EQ(revalidate_resolved_edits(*resolved, changed).error().message, "Name of reserve 原值已变化，请刷新清单");
}

// Gives each test a copy of the balanced scheme that has not been activated, which is the one kind
// of target the write accepts.
class InactiveCopyWriteTest : public PowerPlanTest {
 protected:
  void SetUp() override {
    PowerPlanTest::SetUp();
    ASSERT_TRUE(duplicate_power_scheme(power(), guid(kBalanced), guid(kEditedCopy)));
  }
  // Reads the copy's real inventory, so the seen values in the edits must match what the balanced
  // scheme holds, such as 5 for the minimum state and 100 for the maximum.
  std::vector<ResolvedEdit> resolve(const std::vector<Edit>& edits) {
    auto inventory = read_setting_inventory(power(), guid(kEditedCopy), unknown_cpu_topology);
    EXPECT_TRUE(inventory);
    auto resolved = validate_power_edits(edits, inventory->settings);
    EXPECT_TRUE(resolved) << resolved.error().message;
    // On a refusal the expectation above has already failed the test; the empty list just gives
    // the caller something to continue with.
    return resolved.value_or(std::vector<ResolvedEdit>{});
  }
  Result<std::vector<PowerPlanChange>> write(const std::vector<ResolvedEdit>& resolved) {
    return write_edits_to_inactive_copy(power(), guid(kEditedCopy), resolved, unknown_cpu_topology);
  }
};

TEST_F(InactiveCopyWriteTest, WritesAndReadsBackEveryEditWithRowsForAcOnly) {
  // Both edits are written, but the result lists the AC one alone. The DC write is therefore
  // checked on the machine itself.
  const auto resolved = resolve({{"min_processor_state", Supply::ac, 5, 20}, {"max_processor_state", Supply::dc, 100, 90}});
  auto changes = write(resolved);
  ASSERT_TRUE(changes) << changes.error().message;
  EXPECT_EQ(*changes, (std::vector<PowerPlanChange>{{"min_processor_state", 5, 20, 20}}));
  EXPECT_EQ(sim_power().value(kEditedCopy, kProcessor, kMaxState)->dc, 90u);

  const auto dc_only = resolve({{"min_processor_state", Supply::dc, 5, 30}});
  // An empty list is a success here: the DC value was written and simply has no row.
  EXPECT_TRUE(write(dc_only)->empty());
  EXPECT_EQ(sim_power().value(kEditedCopy, kProcessor, kMinState)->dc, 30u);
  EXPECT_TRUE(write({})->empty());
}

TEST_F(InactiveCopyWriteTest, RefusesTheActiveSchemeBeforeAnyWrite) {
  const auto resolved = resolve({{"min_processor_state", Supply::ac, 5, 20}});
  ASSERT_TRUE(set_active_scheme(power(), guid(kEditedCopy)));
  EXPECT_EQ(write(resolved).error().message, "手动写入仅允许发生在未激活的事务副本");
  // Even a request without edits is refused, so the check of the active scheme does not depend on
  // there being something to write.
  EXPECT_EQ(write({}).error().message, "手动写入仅允许发生在未激活的事务副本");
  EXPECT_EQ(sim_power().value(kEditedCopy, kProcessor, kMinState)->ac, 5u);
}

TEST_F(InactiveCopyWriteTest, AClampedValueStopsTheWritesAndKeepsTheEarlierOnes) {
  const auto resolved = resolve({{"min_processor_state", Supply::ac, 5, 20}, {"max_processor_state", Supply::ac, 100, 90}});
  // A write of 90 succeeds but stores 85. The value read back is what uncovers this, as the
  // write's own status does not.
  sim_power().clamp_writes(kMaxState, 0, 85);
  EXPECT_EQ(write(resolved).error().message, "max_processor_state 回读失败: 0，目标 90，实际 85");
  EXPECT_EQ(sim_power().value(kEditedCopy, kProcessor, kMinState)->ac, 20u);

  // A second attempt meets its own earlier write: the value seen has changed.
  EXPECT_EQ(write(resolved).error().message, "Minimum processor state 原值已变化，请刷新清单");
}

}  // namespace
}  // namespace kova::testing
