/*
 * Drives the power tweaks against simulated power schemes and a simulated powercfg, checking the
 * indices left in a scheme, the commands run and the error text. Changes are made by running
 * powercfg. The USB tweak also reads its state from powercfg output, while the processor idle
 * tweak reads through the Windows power API, so read failures are injected differently for the
 * two. Recorded commands and scheme activations add up within a test, and expected counts include
 * earlier steps.
 */
#include <gtest/gtest.h>

#include "tweak_test_fixture.h"
#include "tweaks/power/power_setting_tweaks.h"
#include "tweaks/power/usb_selective_suspend.h"
#include "tweaks/snapshot_store.h"
#include "tweaks/transactions.h"
#include "tweaks/tweak_registry.h"

namespace kova::testing {
namespace {

using platform::sim::SimPowerSchemes;
// Active when a test starts, so commands aimed at SCHEME_CURRENT change this scheme until a test
// activates another.
constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";
constexpr const char* kHighPerformance = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
constexpr const char* kPowercfg = "C:\\Windows\\System32\\powercfg.exe";

class PowerTweakTest : public TweakTest {
 protected:
  SimPowerSchemes& power() { return host().power(); }
  std::unique_ptr<tweaks::Tweak> tweak(const std::string& id) {
    return tweaks::find_tweak(tweaks::build_tweak_registry(context()), id);
  }
  // The default is the Balanced scheme, not whichever is active; after a switch of plans the
  // scheme has to be passed in.
  std::optional<SimPowerSchemes::Indices> usb(const char* scheme = kBalanced) {
    return power().value(scheme, tweaks::kUsbSubgroup, tweaks::kUsbSelectiveSuspend);
  }
  std::optional<SimPowerSchemes::Indices> parking(const char* scheme = kBalanced) {
    return power().value(scheme, tweaks::kProcessorSubgroup, tweaks::kCoreParkingMinCores);
  }
  std::vector<std::vector<std::string>> powercfg_runs() {
    std::vector<std::vector<std::string>> out;
    for (const auto& run : host().system_programs().runs()) {
      // Checks the program of every recorded run, so starting anything but powercfg fails the
      // test. EXPECT is needed because ASSERT cannot be used in a function that returns a value.
      EXPECT_EQ(run.program, kPowercfg);
      out.push_back(run.args);
    }
    return out;
  }
  // powercfg as installed, except that runs of `failing` exit with code 1.
  void fail_powercfg_command(const std::string& failing) {
    // `failing` is captured by copy because the installed handler is used after this function has
    // returned. A failing run never reaches the simulated schemes, so it changes no index.
    host().system_programs().install(kPowercfg, [this, failing](const platform::ChildRequest& r) {
      if (!r.args.empty() && r.args[0] == failing) return platform::sim::exits_with(1)(r);
      return power().run_powercfg(r);
    });
  }
};

TEST_F(PowerTweakTest, UsbSuspendGoesOffOnTheActiveSchemeAndComesBackFromItsSnapshot) {
  auto reply = tweaks::apply_tweak_by_id(context(), "usb_selective_suspend");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(usb()->ac, 0u);
  EXPECT_EQ(usb()->dc, 0u);
  EXPECT_EQ(usb(kHighPerformance)->dc, 1u);  // no other scheme is touched
  const std::string sub = tweaks::kUsbSubgroup, set = tweaks::kUsbSelectiveSuspend;
  // The order matters: the first query supplies the snapshot, both indices are written before the
  // scheme is activated again so that they take effect, and the last query confirms the result.
  const std::vector<std::vector<std::string>> expected{
      {"/query", "SCHEME_CURRENT", sub, set},
      {"/setacvalueindex", "SCHEME_CURRENT", sub, set, "0"},
      {"/setdcvalueindex", "SCHEME_CURRENT", sub, set, "0"},
      {"/setactive", "SCHEME_CURRENT"},
      {"/query", "SCHEME_CURRENT", sub, set}};
  EXPECT_EQ(powercfg_runs(), expected);
  const auto snapshot =
      tweaks::load_tweak_snapshot(context(), *reply->find("snapshot_id")->as_string());
  EXPECT_EQ(json::write_compact(snapshot->original_value), R"({"ac_value":1,"dc_value":1})");

  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), *reply->find("snapshot_id")->as_string()));
  EXPECT_EQ(usb()->ac, 1u);
  EXPECT_EQ(usb()->dc, 1u);
  // One activation from the apply and one from the revert.
  EXPECT_EQ(power().activations(), 2u);
}

// An empty `numbers` means that no line yields a value; the parser has no separate error result.
struct ParseCase {
  const char* name;
  const char* output;
  std::vector<std::uint32_t> numbers;
};

class PowercfgParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PowercfgParseTest, TakesTheHexadecimalAfterEachLinesLastPrefix) {
  EXPECT_EQ(tweaks::powercfg_numbers(GetParam().output), GetParam().numbers);
}

// Each line gives at most one number: the text after its last 0x, or the whole line if it has
// none. So "0x10 then 0x01" gives 1 and a bare "001" gives 1, but "Possible Setting Index: 000"
// gives nothing. 0x100000000 needs 33 bits and is dropped instead of being cut to 0.
INSTANTIATE_TEST_SUITE_P(
    Lines, PowercfgParseTest,
    ::testing::Values(ParseCase{"ac_then_dc",
                                "  Current AC Power Setting Index: 0x00000001\r\n  Current DC "
                                "Power Setting Index: 0x00000000\r\n",
                                {1, 0}},
                      ParseCase{"not_hex_or_nothing_after_prefix",
                                "Value: 0xZZ\r\nEnds with 0x\r\n\r\nword\r\n",
                                {}},
                      ParseCase{"bare_hex_line_counts", "001\nPossible Setting Index: 000\n", {1}},
                      ParseCase{"last_prefix_wins", "0x10 then 0x01\n", {1}},
                      ParseCase{"plus_sign_and_case", "x: 0x+Ff\n", {255}},
                      ParseCase{"over_32_bits", "x: 0x100000000\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PowerTweakTest, UsbReadRefusesAnythingButExactlyTwoIndices) {
  struct Case {
    platform::sim::ProgramBehaviour program;
    const char* message;
  };
  // One number is too few and three are too many, since it would be unclear which are the AC and
  // DC indices. The last row prints two good numbers but exits with -1, showing that the exit code
  // decides before the output is used.
  const Case cases[] = {
      {platform::sim::exits_with(0, "Current AC Power Setting Index: 0x00000001\r\n"),
       "无法从 powercfg 回读交流/直流 USB 选择性暂停状态（解析到 1 个状态值）"},
      {platform::sim::exits_with(0, "0x1\r\n0x0\r\nMaximum: 0x00000064\r\n"),
       "无法从 powercfg 回读交流/直流 USB 选择性暂停状态（解析到 3 个状态值）"},
      {platform::sim::exits_with(-1, "0x1\r\n0x1\r\n"), "powercfg /query 失败，退出码 -1"},
  };
  for (const auto& c : cases) {
    host().system_programs().install(kPowercfg, c.program);
    auto probe = tweak("usb_selective_suspend")->probe();
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().message, c.message);
  }
  // With the program gone the failure comes from starting it, so the message carries the system
  // error instead of an exit code.
  host().system_programs().uninstall(kPowercfg);
  auto missing = tweak("usb_selective_suspend")->probe();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "powercfg 启动失败: 系统找不到指定的文件。 (os error 2)");
}

TEST_F(PowerTweakTest, AFailedDcWriteLeavesTheAcIndexWrittenAndTheSchemeNotReactivated) {
  fail_powercfg_command("/setdcvalueindex");
  auto usb_tweak = tweak("usb_selective_suspend");
  auto applied = usb_tweak->apply_with_snapshot(json::Value());
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message, "powercfg 退出码: 1");
  // AC has already gone from 1 to 0 while DC is still 1, so the error has to tell the caller that
  // there is something to undo.
  EXPECT_TRUE(applied.error().needs_rollback);
  EXPECT_EQ(usb()->ac, 0u);
  EXPECT_EQ(usb()->dc, 1u);
  // The failed write is the last command: neither the activation nor the confirming query follows
  // it.
  EXPECT_EQ(powercfg_runs().back()[0], "/setdcvalueindex");
  EXPECT_EQ(power().activations(), 0u);
}

TEST_F(PowerTweakTest, UsbSnapshotsNeedAnAcIndexOfZeroOrOne) {
  auto usb_tweak = tweak("usb_selective_suspend");
  struct Case {
    const char* snapshot;
    const char* message;  // nullptr: restores
    // Expected indices, read only for rows that restore.
    std::uint32_t ac, dc;
  };
  // A dc_value that is absent or not a number takes the AC value, so {"ac_value":0,"dc_value":"1"}
  // restores 0 and 0. A numeric 2 is rejected instead of replaced, and a negative ac_value counts
  // as missing.
  const Case cases[] = {
      {R"({"ac_value":1})", nullptr, 1, 1},
      {R"({"ac_value":0,"dc_value":"1"})", nullptr, 0, 0},
      {R"({"ac_value":1,"dc_value":0})", nullptr, 1, 0},
      {R"({"ac_value":0,"dc_value":2})", "USB 选择性暂停快照值必须为 0 或 1", 0, 0},
      {R"({"dc_value":0})", "USB 选择性暂停快照缺少 ac_value", 0, 0},
      {R"({"ac_value":-1})", "USB 选择性暂停快照缺少 ac_value", 0, 0},
  };
  for (const auto& c : cases) {
    // 7 is no value a restore may write, so finding it afterwards proves that the row changed
    // nothing. It also clears what the previous row left.
    power().outside_set_value(kBalanced, tweaks::kUsbSubgroup, tweaks::kUsbSelectiveSuspend,
                              {7, 7});
    const auto value = *json::parse(c.snapshot);
    auto valid = usb_tweak->validate_snapshot(value);
    auto restored = usb_tweak->restore_snapshot(value);
    if (!c.message) {
      EXPECT_TRUE(valid && restored) << c.snapshot;
      EXPECT_EQ(usb()->ac, c.ac) << c.snapshot;
      EXPECT_EQ(usb()->dc, c.dc) << c.snapshot;
    } else {
      ASSERT_FALSE(valid) << c.snapshot;
      EXPECT_EQ(valid.error().message, c.message);
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error().message, c.message);
      EXPECT_EQ(usb()->ac, 7u) << "nothing is run for " << c.snapshot;
    }
  }
  EXPECT_EQ(usb_tweak->reset_to_default().error().message,
            "usb_selective_suspend 不支持无快照默认恢复");
}

TEST_F(PowerTweakTest, CoreParkingFollowsTheActiveSchemeAndRestoresBothIndices) {
  // AC already has the target 100 and only DC differs, so the probe must look at both indices
  // before it reports the tweak as applied.
  power().outside_set_value(kBalanced, tweaks::kProcessorSubgroup, tweaks::kCoreParkingMinCores,
                            {100, 50});
  auto parking_tweak = tweak("core_parking_off");
  auto probe = parking_tweak->probe();
  ASSERT_TRUE(probe);
  EXPECT_FALSE(probe->applied);
  EXPECT_EQ(json::write_compact(probe->original_value), R"({"ac":100,"dc":50})");

  auto reply = tweaks::apply_tweak_by_id(context(), "core_parking_off");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(parking()->dc, 100u);
  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), *reply->find("snapshot_id")->as_string()));
  EXPECT_EQ(parking()->ac, 100u);
  EXPECT_EQ(parking()->dc, 50u);

  // The user switches plans: the probe reads the scheme now active.
  power().outside_set_active(kHighPerformance);
  // The same tweak object gives a new answer because the active scheme is looked up on each probe,
  // not kept from the first one.
  EXPECT_TRUE(parking_tweak->probe()->applied);
}

TEST_F(PowerTweakTest, PowerSettingFailuresStopAtTheFirstRunOrRead) {
  fail_powercfg_command("/setacvalueindex");
  auto idle = tweak("cpu_idle_disable");
  auto applied = idle->apply();
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message, "powercfg 退出码: 1");
  // The single run is the failed AC write: the DC write and the activation are not attempted.
  EXPECT_EQ(powercfg_runs().size(), 1u);

  // Each injected failure hits the next call of the named function, and the message ends in the
  // Windows error code: 2 for file not found, 5 for access denied.
  faults().fail_next("PowerReadDCValueIndex", platform::win32::kFileNotFound);
  EXPECT_EQ(idle->probe().error().message, "PowerReadDCValueIndex 失败: 2");
  faults().fail_next("PowerGetActiveScheme", platform::win32::kAccessDenied);
  EXPECT_EQ(idle->verify_applied().error().message, "PowerGetActiveScheme 失败: 5");
  EXPECT_EQ(idle->reset_to_default().error().message, "cpu_idle_disable 不支持无快照默认恢复");
}

TEST_F(PowerTweakTest, PowerSettingSnapshotsNeedBothIndicesAsWholeNumbers) {
  auto parking_tweak = tweak("core_parking_off");
  struct Case {
    const char* snapshot;
    const char* restore_message;
  };
  // Unlike the USB snapshot, a missing DC index is not filled in from AC. 4294967296 is 2^32, one
  // more than a 32-bit index can hold. Validation has one message for all rows, while the restore
  // names the index at fault.
  const Case cases[] = {{R"({"ac":5})", "无效的原始DC值"},
                        {R"({"ac":-1,"dc":5})", "无效的原始AC值"},
                        {R"({"ac":1.5,"dc":5})", "无效的原始AC值"},
                        {R"({"ac":5,"dc":4294967296})", "无效的原始DC值"}};
  for (const auto& c : cases) {
    const auto value = *json::parse(c.snapshot);
    EXPECT_EQ(parking_tweak->validate_snapshot(value).error().message, "核心停泊快照缺少 ac/dc")
        << c.snapshot;
    EXPECT_EQ(parking_tweak->restore_snapshot(value).error().message, c.restore_message)
        << c.snapshot;
  }
  // Both indices are checked before the first command, so even a row with a usable AC value writes
  // nothing.
  EXPECT_TRUE(powercfg_runs().empty());
  EXPECT_EQ(
      tweak("cpu_idle_disable")->validate_snapshot(json::Value::map({{"dc", 1}})).error().message,
      "处理器空闲快照缺少 ac/dc");
}

}  // namespace
}  // namespace kova::testing
