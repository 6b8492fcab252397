/*
 * Runs the network tweaks against simulated adapters and a simulated PowerShell, checking the
 * returned messages, the adapter state left behind and how many scripts were run. A typical test
 * seeds adapters, drives a tweak, then reads the adapters back. Calling a tweak's own methods
 * exercises one step at a time, while going through apply_tweak_by_id and revert_tweak_snapshot
 * adds snapshot storage, validation and rollback, so the two routes can give different errors for
 * the same machine. Script counts run on from an apply into the revert that follows it.
 */
#include <gtest/gtest.h>

#include "adapter_fixture.h"
#include "tweaks/snapshot_store.h"
#include "tweaks/transactions.h"
#include "tweaks/tweak_registry.h"

namespace kova::testing {
namespace {

// Some tests present or record the first of these in lower case, so a match by identifier has to
// ignore case.
constexpr const char* kGuidA = "{AAAA0000-0000-0000-0000-00000000000A}";
constexpr const char* kGuidB = "{BBBB0000-0000-0000-0000-00000000000B}";
constexpr const char* kGuidC = "{CCCC0000-0000-0000-0000-00000000000C}";

class NetworkTweakTest : public AdapterTest {
 protected:
  // Takes one tweak out of a temporary registry, and the caller owns it after the registry is
  // gone. A tweak kept across set_adapters works on the new adapters, because it reads the machine
  // when a method is called.
  std::unique_ptr<tweaks::Tweak> tweak(const std::string& id) {
    return tweaks::find_tweak(tweaks::build_tweak_registry(context()), id);
  }
  // The parse result is dereferenced unchecked, so the text has to be valid JSON; malformed input
  // is fed in through answer_with instead.
  static json::Value parsed(const char* text) { return *json::parse(text); }
};

// ---- NetBIOS

TEST_F(NetworkTweakTest,
       NetbiosOffChangesOnlyAdaptersNotOffAndTheRevertPutsEveryRecordedOptionBack) {
  // The positional fields are name, interface GUID, RSS queue count, interrupt moderation value,
  // values the driver offers, and NetBIOS option. Options 0, 2 and 1 leave B as the one adapter
  // the apply can skip.
  set_adapters(
      {{"A", kGuidA, {}, {}, {}, 0}, {"B", kGuidB, {}, {}, {}, 2}, {"C", kGuidC, {}, {}, {}, 1}});
  auto reply = tweaks::apply_tweak_by_id(context(), "netbios_off");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(adapter("A").netbios_option, 2u);
  EXPECT_EQ(adapter("C").netbios_option, 2u);
  EXPECT_EQ(scripts_containing("SetTcpipNetbios -Arguments"), 2u);  // B was already off

  const auto sid = *reply->find("snapshot_id")->as_string();
  // Comparing the whole text pins key order and adapter order too. B is recorded although the
  // apply does not write it, so the snapshot describes the complete earlier state.
  EXPECT_EQ(
      json::write_compact(tweaks::load_tweak_snapshot(context(), sid)->original_value),
      R"([{"SettingID":"{AAAA0000-0000-0000-0000-00000000000A}","Description":"A Controller","Option":0},)"
      R"({"SettingID":"{BBBB0000-0000-0000-0000-00000000000B}","Description":"B Controller","Option":2},)"
      R"({"SettingID":"{CCCC0000-0000-0000-0000-00000000000C}","Description":"C Controller","Option":1}])");
  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), sid));
  EXPECT_EQ(adapter("A").netbios_option, 0u);
  EXPECT_EQ(adapter("B").netbios_option, 2u);
  EXPECT_EQ(adapter("C").netbios_option, 1u);
  // 2 writes from the apply plus 3 from the revert; B is written again even though its option is
  // already 2.
  EXPECT_EQ(scripts_containing("SetTcpipNetbios -Arguments"),
            5u);  // every record is written on restore
}

// Records are restored in order and a failure does not undo earlier writes, so a failed restore
// can leave the machine partly restored.
TEST_F(NetworkTweakTest, NetbiosRestoreStopsAtTheFirstAdapterThatIsGone) {
  set_adapters(
      {{"A", kGuidA, {}, {}, {}, 2}, {"B", kGuidB, {}, {}, {}, 2}, {"C", kGuidC, {}, {}, {}, 2}});
  // The first record differs from A in identifier case and in description, the second matches no
  // adapter, and the third would match C if the restore got that far.
  const auto recorded = parsed(
      R"([{"SettingID":"{aaaa0000-0000-0000-0000-00000000000a}","Description":"renamed","Option":0},)"
      R"({"SettingID":"{DDDD0000-0000-0000-0000-00000000000D}","Description":"gone","Option":1},)"
      R"({"SettingID":"{CCCC0000-0000-0000-0000-00000000000C}","Description":"C","Option":1}])");
  auto restored = tweak("netbios_off")->restore_snapshot(recorded);
  ASSERT_FALSE(restored);
  EXPECT_FALSE(restored.error().message.empty());
  EXPECT_EQ(adapter("A").netbios_option, 0u);  // found by its setting identifier in other case
  EXPECT_EQ(adapter("C").netbios_option, 2u);  // after the failure: not attempted
}

TEST_F(NetworkTweakTest, NetbiosRefusesEmptyOrOutOfRangeRecordsAndAMachineWithoutAdapters) {
  auto netbios = tweak("netbios_off");
  const char* bounds = "无效的 NetBIOS 快照: 网卡记录为空或字段越界";
  // An empty list, an option one past the range 0 to 2, and an identifier made of spaces share one
  // message; the blank identifier shows that whitespace does not count as content.
  for (const char* text : {"[]", R"([{"SettingID":"{X}","Description":"d","Option":3}])",
                           R"([{"SettingID":"  ","Description":"d","Option":0}])"})
    EXPECT_EQ(netbios->validate_snapshot(parsed(text)).error().message, bounds) << text;
  // A value of the wrong shape gets a different error from a list with bad records. The comparison
  // stops after the type, leaving the rest of the parser's wording open.
  EXPECT_TRUE(netbios->validate_snapshot(parsed("{}"))
                  .error()
                  .message.starts_with("无效的 NetBIOS 快照: invalid type: map"));
  // restore_snapshot accepts the empty list that validate_snapshot has just rejected, so refusing
  // it is up to the validation step.
  EXPECT_TRUE(netbios->restore_snapshot(parsed("[]")));  // nothing to put back

  // The last field turns IP off for the adapter: it exists, but the tweak does not list it.
  set_adapters({{"A", kGuidA, {}, {}, {}, 0, false}});
  auto probe = netbios->probe();
  ASSERT_TRUE(probe);
  EXPECT_EQ(json::write_compact(probe->original_value), "[]");
  // With no adapter to look at, no option contradicts the target, yet the state must not be
  // reported as applied.
  EXPECT_FALSE(probe->applied);
  // The message is the validation one, not the one from apply() below: by id, the empty snapshot
  // is rejected before the tweak's own apply runs, and no snapshot is left in the store.
  EXPECT_EQ(tweaks::apply_tweak_by_id(context(), "netbios_off").error().message, bounds);
  EXPECT_EQ(netbios->apply().error().message, "未找到启用 IP 的网络适配器");
  EXPECT_TRUE(tweaks::list_tweak_snapshots(context()).empty());
}

TEST_F(NetworkTweakTest, AFailedOrGarbledPowerShellAnswerIsNeverASuccess) {
  set_adapters({{"A", kGuidA, {}, {}, {}, 0}});
  auto netbios = tweak("netbios_off");
  // Exit code 0 with JSON cut off in the middle: a successful exit alone must not be taken as an
  // answer.
  answer_with(0, "{\"SettingID\":\"{A}\",\"Descr");
  auto garbled = netbios->probe();
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().message.starts_with("NetBIOS 状态解析失败: "))
      << garbled.error().message;
  // The result itself is tested, not the bool inside it: verify_applied has to fail here, which is
  // different from answering that the tweak is not applied.
  EXPECT_FALSE(netbios->verify_applied());

  answer_with(1, "", "Get-CimInstance : Access denied\r\n");
  // With a non-zero exit code the error text becomes the message, without its trailing line break.
  EXPECT_EQ(netbios->probe().error().message, "Get-CimInstance : Access denied");

  // The WMI method refuses the change (91: access denied): the apply rolls back.
  machine().mutate([](auto& s) { s.network_adapters[0].netbios_set_result = 91; });
  // Replaces the canned failure with the working simulation. Otherwise the apply would already
  // stop at its first read and never reach the refused write.
  host().system_programs().install(kPowerShellPath, [this](const platform::ChildRequest& r) {
    return host().powershell().run(r);
  });
  auto reply = tweaks::apply_tweak_by_id(context(), "netbios_off");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().message.starts_with("netbios_off 应用失败: ")) << reply.error().message;
  EXPECT_EQ(adapter("A").netbios_option, 0u);
}

// ---- RSS queues

TEST_F(NetworkTweakTest, RssProbeShowsTheHintOnlyWhenEveryAdapterIsWithinTheTarget) {
  // Counts 1 and 2 both pass, so the target of 2 is an upper limit and not a value to match
  // exactly.
  set_adapters({{"A", kGuidA, "1"}, {"B", kGuidB, "2"}});
  auto rss = tweak("rss_queue_count");
  auto on = rss->probe();
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->applied);
  // original_value stays a plain list in both states, whereas current_value is an object carrying
  // the hint when applied and a list when not. Only the list form can serve as a snapshot.
  EXPECT_TRUE(on->original_value.is_array());
  EXPECT_EQ(*on->current_value.find("action_hint")->as_string(),
            "当前队列数符合目标；若没有有效快照，原始队列数无法确认，不能安全恢复。");

  set_adapters({{"A", kGuidA, "0"}, {"B", kGuidB, "8"}});
  auto off = rss->probe();
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->applied);
  EXPECT_TRUE(off->current_value.is_array());
  // The apply only lowers counts: B goes from 8 to 2, while A keeps 0 because it is already within
  // the limit.
  ASSERT_TRUE(rss->apply());
  EXPECT_EQ(property("A", "*NumRssQueues"), "0");
  EXPECT_EQ(property("B", "*NumRssQueues"), "2");
  // By id this tweak is refused as withdrawn, although its own apply() has just worked. Restoring
  // older snapshots stays possible, which is why the restore tests below matter.
  EXPECT_EQ(tweaks::apply_tweak_by_id(context(), "rss_queue_count").error().message,
            "此网卡优化已下线；旧设置仍可通过快照恢复");
}

// One row of the restore table. The name becomes part of the test name, so it has to be unique and
// limited to letters, digits and underscores.
struct RssRestoreCase {
  const char* name;
  std::vector<AdapterSpec> present;
  const char* snapshot;
  // Queue counts after the restore, by adapter name; empty when nothing may change.
  std::vector<std::pair<std::string, std::string>> after;
  // Number of write scripts, which tells an adapter that was skipped from one rewritten with the
  // value it already had.
  std::size_t writes;
  const char* message;  // nullptr: restores
};

// Takes the parameter through WithParamInterface because the fixture already brings in the gtest
// base class; TestWithParam would add it a second time.
class RssRestoreTest : public NetworkTweakTest,
                       public ::testing::WithParamInterface<RssRestoreCase> {};

TEST_P(RssRestoreTest, MatchesRecordedAdaptersBeforeWritingAndReadsBack) {
  const auto& c = GetParam();
  set_adapters(c.present);
  // Called without validate_snapshot first, so the rows with bad snapshots show that this restore
  // rejects them by itself.
  auto restored = tweak("rss_queue_count")->restore_snapshot(parsed(c.snapshot));
  if (!c.message) {
    EXPECT_TRUE(restored) << restored.error().message;
  } else {
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message, c.message);
  }
  // Checked on the failure path as well: a refused restore must not have written to any adapter.
  EXPECT_EQ(scripts_containing("Set-NetAdapterAdvancedProperty"), c.writes);
  for (const auto& [name, queues] : c.after)
    EXPECT_EQ(property(name, "*NumRssQueues"), queues) << name;
}

// Matching goes beyond names. In the second row A matches by name, which leaves one record and one
// adapter, so Gone's 8 queues go to New. With two records left for one adapter the pairing is
// ambiguous, and nothing is written. An empty object is reported as an old empty snapshot, while
// an object with keys is a type error.
INSTANTIATE_TEST_SUITE_P(
    Plans, RssRestoreTest,
    ::testing::Values(
        RssRestoreCase{
            "renamed_found_by_guid_in_other_case",
            {{"Ethernet 2", "{aaaa0000-0000-0000-0000-00000000000a}", "2"}},
            R"([{"Name":"Ethernet","InterfaceGuid":"{AAAA0000-0000-0000-0000-00000000000A}","Queues":4}])",
            {{"Ethernet 2", "4"}},
            1,
            nullptr},
        RssRestoreCase{
            "one_gone_pairs_with_the_one_new",
            {{"A", kGuidA, "2"}, {"New", kGuidC, "2"}},
            R"([{"Name":"A","Queues":4},{"Name":"Gone","InterfaceGuid":"{B}","Queues":8}])",
            {{"A", "4"}, {"New", "8"}},
            2,
            nullptr},
        RssRestoreCase{"two_gone_refused_before_any_write",
                       {{"New", kGuidC, "2"}},
                       R"([{"Name":"Old1","Queues":4},{"Name":"Old2","Queues":8}])",
                       {{"New", "2"}},
                       0,
                       "RSS 快照中的网卡无法安全匹配当前设备: Old1, Old2；请刷新网卡状态后重试"},
        RssRestoreCase{"already_at_its_count_is_not_written",
                       {{"A", kGuidA, "4"}, {"B", kGuidB, "2"}},
                       R"([{"Name":"A","Queues":4},{"Name":"B","Queues":8}])",
                       {{"A", "4"}, {"B", "8"}},
                       1,
                       nullptr},
        RssRestoreCase{"legacy_empty_snapshot",
                       {{"A", kGuidA, "2"}},
                       "{}",
                       {{"A", "2"}},
                       0,
                       "无效的 RSS 快照: 未记录任何网卡；这是旧版本空快照，不能用于精确回滚"},
        RssRestoreCase{"zero_queues_recorded",
                       {{"A", kGuidA, "2"}},
                       R"([{"Name":"A","Queues":0}])",
                       {{"A", "2"}},
                       0,
                       "无效的 RSS 快照: 网卡名称或队列数缺失"},
        RssRestoreCase{
            "probe_current_value_is_no_snapshot",
            {{"A", kGuidA, "2"}},
            R"({"adapters":[],"action_hint":"x"})",
            {{"A", "2"}},
            0,
            "无效的 RSS 快照: invalid type: map, expected a sequence at line 1 column 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkTweakTest, RssRestoreFindsAdaptersByTheirDescriptionAfterADriverReinstall) {
  // The reinstalled driver gave both adapters new names and new interface GUIDs; only
  // their descriptions are still the recorded ones, and the list comes in another order.
  constexpr const char* kIntel = "Intel(R) Ethernet Controller I225-V";
  constexpr const char* kRealtek = "Realtek RTL8852BE WiFi 6 802.11ax PCIe Adapter";
  // Two records and two adapters remain unmatched by name or GUID, so pairing the last one left
  // over cannot settle it and the description has to.
  set_adapters({{"WLAN 2", kGuidC, "2"}, {"Ethernet 3", "{DDDD0000-0000-0000-0000-00000000000D}", "2"}});
  // Descriptions are assigned against the recorded order: the first adapter gets the one recorded
  // second. Pairing by position would give WLAN 2 the count 4 instead of 8.
  machine().mutate([&](auto& s) {
    s.network_adapters[0].interface_description = kRealtek;
    s.network_adapters[1].interface_description = kIntel;
  });
  const json::Value recorded = json::Value::array(
      {json::Value::object({{"Name", "Ethernet"}, {"InterfaceGuid", kGuidA}, {"InterfaceDescription", kIntel},
                            {"Queues", 4}}),
       json::Value::object({{"Name", "WLAN"}, {"InterfaceGuid", kGuidB}, {"InterfaceDescription", kRealtek},
                            {"Queues", 8}})});
  auto restored = tweak("rss_queue_count")->restore_snapshot(recorded);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(property("Ethernet 3", "*NumRssQueues"), "4");
  EXPECT_EQ(property("WLAN 2", "*NumRssQueues"), "8");
}

TEST_F(NetworkTweakTest, RssReadBackNamesAnAdapterThatVanishedAfterTheWrite) {
  set_adapters({{"A", kGuidA, "2"}});
  // The driver restarts the adapter under another name when its queues change.
  host().system_programs().install(kPowerShellPath, [this](const platform::ChildRequest& r) {
    // The write runs before the rename, so it succeeds under the old name and only the read-back
    // afterwards misses the adapter.
    auto out = host().powershell().run(r);
    // The script text is the last argument. Renaming only after a write lets the reads before it
    // still find A.
    if (r.args.back().find("Set-NetAdapterAdvancedProperty") != std::string::npos)
      machine().mutate([](auto& s) { s.network_adapters[0].name = "A (renamed)"; });
    return out;
  });
  auto restored =
      tweak("rss_queue_count")->restore_snapshot(parsed(R"([{"Name":"A","Queues":4}])"));
  ASSERT_FALSE(restored);
  // An adapter missing on read-back is reported as None next to the expected count, so a
  // successful write alone does not make the restore succeed.
  EXPECT_EQ(restored.error().message, "RSS 回滚后回读不一致: A 预期 4，实际 None");
}

// ---- interrupt moderation

TEST_F(NetworkTweakTest, ModerationAppliesOnlyWhereEveryDriverOffersMedium) {
  // Medium is the value 2, so B is already there and the single write counted below is A's.
  set_adapters({{"A", kGuidA, {}, "1"}, {"B", kGuidB, {}, "2"}});
  auto moderation = tweak("nic_interrupt_moderation_medium");
  auto probe = moderation->probe();
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->current_value.find("supported")->as_bool(), true);
  EXPECT_FALSE(probe->applied);
  ASSERT_TRUE(moderation->apply());
  EXPECT_EQ(scripts_containing("Set-NetAdapterAdvancedProperty"), 1u);
  EXPECT_TRUE(*moderation->verify_applied());

  // B's driver has no third value to offer, and one such adapter is enough to make the tweak
  // unsupported for the whole machine.
  set_adapters({{"A", kGuidA, {}, "1"}, {"B", kGuidB, {}, "1", {"0", "1", std::nullopt}}});
  auto unsupported = moderation->probe();
  ASSERT_TRUE(unsupported);
  EXPECT_EQ(*unsupported->current_value.find("action_hint")->as_string(),
            "当前物理网卡驱动不提供 Medium 值；已跳过，不会强行写入。");
  EXPECT_EQ(moderation->apply().error().message,
            "当前物理网卡驱动不支持 Medium（目标值 2），已安全跳过");
  EXPECT_EQ(property("A", "*InterruptModeration"), "1");  // not even the adapter that offers it

  // Having no adapters counts as unsupported, even though there is no driver that lacks Medium.
  set_adapters({});
  auto none = moderation->probe();
  ASSERT_TRUE(none);
  EXPECT_EQ(json::write_compact(none->original_value), "[]");
  EXPECT_EQ(none->current_value.find("supported")->as_bool(), false);
}

TEST_F(NetworkTweakTest, AStoredModerationSnapshotIsStillRevertedRowByRow) {
  set_adapters({{"A", kGuidA, {}, "2"}, {"B'1", kGuidB, {}, "2"}});
  // Puts the snapshot straight into the store, so the revert is tested on recorded rows without an
  // apply having produced them.
  auto sid = tweaks::create_tweak_snapshot(
      context(), "nic_interrupt_moderation_medium",
      parsed(R"([{"Name":"A","Value":"1","ValidValues":["0","1","2"]},)"
             R"({"Name":"B'1","Value":"0","ValidValues":["0","1","2"]}])"),
      tweaks::SnapshotKind::ApplyOriginal);
  ASSERT_TRUE(sid);
  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), *sid));
  EXPECT_EQ(property("A", "*InterruptModeration"), "1");
  EXPECT_EQ(property("B'1", "*InterruptModeration"), "0");
  // Inside a single-quoted PowerShell string a quote is written twice, so B'1 becomes 'B''1'. Left
  // single, it would end the string early and break the command.
  EXPECT_EQ(
      scripts_containing("-Name 'B''1' -RegistryKeyword '*InterruptModeration' -RegistryValue '0'"),
      1u);
}

TEST_F(NetworkTweakTest, ModerationSnapshotsNeedAValuePerNamedAdapter) {
  set_adapters({{"A", kGuidA, {}, "2"}});
  auto moderation = tweak("nic_interrupt_moderation_medium");
  const auto blank_value = parsed(R"([{"Name":"A","Value":" "}])");
  // A named adapter with a blank value has its own message; an empty list or an empty name,
  // checked below, is treated as no record at all.
  EXPECT_EQ(moderation->validate_snapshot(blank_value).error().message,
            "网卡中断节流快照缺少逐网卡原始值");
  ASSERT_TRUE(moderation->restore_snapshot(blank_value));  // written as recorded
  EXPECT_EQ(property("A", "*InterruptModeration"), " ");
  for (const char* text : {"[]", R"([{"Name":"","Value":"1"}])"})
    EXPECT_EQ(moderation->validate_snapshot(parsed(text)).error().message,
              "无效的网卡中断节流快照: 未记录逐网卡原始值");
  // An object shaped like the probe's current_value is not a snapshot: the restore expects the
  // list itself.
  EXPECT_TRUE(moderation->restore_snapshot(parsed(R"({"supported":false,"adapters":[]})"))
                  .error()
                  .message.starts_with("无效的网卡中断节流快照: invalid type: map"));
  // Without a snapshot there is no way back, so the reset reports an error instead of picking a
  // value.
  EXPECT_EQ(moderation->reset_to_default().error().message,
            "nic_interrupt_moderation_medium 不支持无快照默认恢复");
}

}  // namespace
}  // namespace kova::testing
