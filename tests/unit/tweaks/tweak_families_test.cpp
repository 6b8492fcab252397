/*
 * Runs the registry, rundll32 and PowerShell tweaks against a simulated machine, each through the
 * cycle of probe, snapshot, write, read-back and revert. Most tests are tables: a case arranges
 * the machine, one loop runs it, and exact values or exact messages are compared. Some calls go
 * through the transactions (apply_tweak_by_id, disable_tweak, revert_tweak_snapshot), which add
 * snapshots, rollback and the lock; others go straight to a tweak's own methods. Validating a
 * snapshot and restoring it are tested apart, because restoring accepts input that validation
 * refuses.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "json/json.h"
#include "tweak_test_fixture.h"
#include "tweaks/snapshot_store.h"
#include "tweaks/transactions.h"
#include "tweaks/tweak_registry.h"

namespace kova::testing {
namespace {

using platform::RegistryData;
using platform::RegistryRoot;
using platform::reg_dword;
using platform::reg_sz;
constexpr RegistryRoot HKCU = RegistryRoot::CurrentUser;
constexpr RegistryRoot HKLM = RegistryRoot::LocalMachine;

// Names one registry value. The members point at string literals, so a Spot can be copied freely
// into the tables.
struct Spot {
  RegistryRoot hive;
  const char* path;
  const char* name;
};
const Spot kVisualFx{HKCU, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VisualEffects", "VisualFXSetting"};
const Spot kTaskbar{HKCU, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", "TaskbarAnimations"};
const Spot kAeroPeek{HKCU, "SOFTWARE\\Microsoft\\Windows\\DWM", "EnableAeroPeek"};
const Spot kHibernate{HKCU, "SOFTWARE\\Microsoft\\Windows\\DWM", "AlwaysHibernateThumbnails"};
const Spot kMinAnimate{HKCU, "Control Panel\\Desktop\\WindowMetrics", "MinAnimate"};
const Spot kDragFull{HKCU, "Control Panel\\Desktop", "DragFullWindows"};
const Spot kOverlayTest{HKLM, "SOFTWARE\\Microsoft\\Windows\\Dwm", "OverlayTestMode"};
const Spot kDisableOverlays{HKLM, "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers", "DisableOverlays"};
const Spot kHwSch{HKLM, "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers", "HwSchMode"};
const Spot kDvr{HKCU, "System\\GameConfigStore", "GameDVR_Enabled"};
const Spot kAppCapture{HKCU, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR", "AppCaptureEnabled"};
const Spot kStartupPanel{HKCU, "SOFTWARE\\Microsoft\\GameBar", "ShowStartupPanel"};
const Spot kNexus{HKCU, "SOFTWARE\\Microsoft\\GameBar", "UseNexusForGameBarEnabled"};
const Spot kSeparation{HKLM, "SYSTEM\\CurrentControlSet\\Control\\PriorityControl", "Win32PrioritySeparation"};
const Spot kFth{HKLM, "SOFTWARE\\Microsoft\\FTH", "Enabled"};
const Spot kBgApps{HKLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\BackgroundAccessApplications",
                   "GlobalUserDisabled"};
const Spot kFse{HKCU, "System\\GameConfigStore", "GameDVR_FSEBehaviorMode"};
const Spot kHonor{HKCU, "System\\GameConfigStore", "GameDVR_HonorUserFSEBehaviorMode"};
const Spot kResponsiveness{HKLM, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile",
                           "SystemResponsiveness"};

using Expected = std::optional<RegistryData>;  // nullopt: the value is absent
// Lets the tables tell a value that is absent from one that holds 0, a difference several tweaks
// have to preserve.
const Expected kAbsent = std::nullopt;

class TweakFamilyTest : public TweakTest {
 public:
  // The case tables below arrange the machine through these.
  using SimTest::faults;
  using TweakTest::context;
  using TweakTest::registry;
  Expected value(const Spot& s) { return registry().value(s.hive, s.path, s.name); }
  // Changes the registry as another program would, without going through a tweak or leaving a
  // snapshot.
  void set(const Spot& s, const RegistryData& d) { registry().outside_set_value(s.hive, s.path, s.name, d); }
  // Builds the registry of tweaks anew on each call and hands the caller a tweak of its own, so
  // one can be used within a single expression and no tweak object carries over from one call to
  // the next.
  std::unique_ptr<tweaks::Tweak> tweak(const char* id) {
    return tweaks::find_tweak(tweaks::build_tweak_registry(context()), id);
  }
  // Puts a probe into one line: what a snapshot would record, what is shown as current, and on or
  // off. A failed probe becomes a text starting with "error: ", so tests can compare either
  // outcome as a string.
  std::string probe_json(const char* id) {
    auto p = tweak(id)->probe();
    if (!p) return "error: " + p.error().message;
    return json::write_compact(p->original_value) + " " + json::write_compact(p->current_value) +
           (p->applied ? " on" : " off");
  }
};

// ---- round trips on the default machine ------------------------------------------

struct RoundTrip {
  // The three lists run in parallel: entry i of applied and reverted belongs to spot i. The test
  // indexes them by the number of spots, so a shorter list would be read past its end.
  const char* id;
  std::vector<Spot> spots;
  std::vector<Expected> applied;
  std::vector<Expected> reverted;  // what the snapshot gives back
};

class RoundTripTest : public TweakFamilyTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTest, ApplyVerifyRevert) {
  const RoundTrip& c = GetParam();
  auto reply = tweaks::apply_tweak_by_id(context(), c.id);
  ASSERT_TRUE(reply) << reply.error().message;
  for (std::size_t i = 0; i < c.spots.size(); ++i) EXPECT_EQ(value(c.spots[i]), c.applied[i]) << c.spots[i].name;
  // A second apply must be refused. Taking another snapshot now would record the tweak's own
  // values as the state to go back to.
  auto again = tweaks::apply_tweak_by_id(context(), c.id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, std::string(c.id) + " 已经处于开启状态，未重复写入或覆盖原始快照");

  // Reverting uses up the record: once the values are back, the snapshot list is empty again.
  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), *reply->find("snapshot_id")->as_string()));
  for (std::size_t i = 0; i < c.spots.size(); ++i) EXPECT_EQ(value(c.spots[i]), c.reverted[i]) << c.spots[i].name;
  EXPECT_TRUE(tweaks::list_tweak_snapshots(context()).empty());
}

// Each case is named after its tweak id. Test names must be unique and consist of letters, digits
// and underscores, so a second case for the same tweak would need another naming rule. In
// presentation_mode the first value is 2 both before and after, so the second value alone shows
// the change.
INSTANTIATE_TEST_SUITE_P(
    Families, RoundTripTest,
    ::testing::Values(
        // Absent values were recorded as the numbers Windows assumes, so they come back
        // present; the texts come back as the texts they were.
        RoundTrip{"visual_effects_perf",
                  {kVisualFx, kTaskbar, kAeroPeek, kHibernate, kMinAnimate, kDragFull},
                  {reg_dword(3), reg_dword(0), reg_dword(0), reg_dword(0), reg_sz("0"), reg_sz("0")},
                  {reg_dword(0), reg_dword(1), reg_dword(1), reg_dword(1), reg_sz("1"), reg_sz("1")}},
        RoundTrip{"mpo_off",
                  {kOverlayTest, kDisableOverlays},
                  {reg_dword(5), reg_dword(1)},
                  {reg_dword(0), reg_dword(0)}},
        // Capture values that never existed are removed again.
        RoundTrip{"game_dvr_capture_off",
                  {kDvr, kAppCapture, kStartupPanel, kNexus},
                  {reg_dword(0), reg_dword(0), reg_dword(0), reg_dword(0)},
                  {reg_dword(1), kAbsent, kAbsent, kAbsent}},
        RoundTrip{"win32_priority_high", {kSeparation}, {reg_dword(38)}, {reg_dword(2)}},
        RoundTrip{"fth_off", {kFth}, {reg_dword(0)}, {reg_dword(1)}},
        RoundTrip{"disable_bg_apps", {kBgApps}, {reg_dword(1)}, {reg_dword(0)}},
        RoundTrip{"presentation_mode", {kFse, kHonor}, {reg_dword(2), reg_dword(1)}, {reg_dword(2), reg_dword(0)}},
        RoundTrip{"audio_enhance_off", {kResponsiveness}, {reg_dword(10)}, {reg_dword(20)}}),
    [](const auto& info) { return std::string(info.param.id); });

TEST_F(TweakFamilyTest, ProbesShowWhatTheRegistryHolds) {
  struct Case {
    const char* id;
    // Receives the fixture because the tables are made of captureless lambdas, which cannot reach
    // the running test otherwise.
    std::function<void(TweakFamilyTest&)> setup;
    const char* shown;  // original current applied
  };
  // The cases share one machine, and their changes add up, so order matters: the first hags_detect
  // case sees the machine's own value 2 before the later ones set 1, then 3, then delete it.
  // MinAnimate gets two zero bytes, a text made of its terminator alone, which reads as "". An
  // absent capture value is null in the original part but 1 in the current part, since one records
  // what was there and the other what is in effect.
  const Case cases[] = {
      {"visual_effects_perf", [](auto& t) { t.set(kVisualFx, reg_dword(3)); t.set(kMinAnimate, {platform::reg::kSz, {0, 0}}); },
       R"({"AlwaysHibernateThumbnails":1,"DragFullWindows":"1","EnableAeroPeek":1,"MinAnimate":"","TaskbarAnimations":1,"VisualFXSetting":3} {"AlwaysHibernateThumbnails":1,"DragFullWindows":"1","EnableAeroPeek":1,"MinAnimate":"","TaskbarAnimations":1,"VisualFXSetting":3} on)"},
      {"mpo_off", [](auto& t) { t.set(kOverlayTest, reg_dword(5)); },
       R"({"DisableOverlays":0,"OverlayTestMode":5} {"DisableOverlays":0,"OverlayTestMode":5} off)"},
      {"hags_detect", [](auto&) {},
       R"(2 {"action_hint":"请在 Windows 图形设置中手动修改","registry_value":2,"status_text":"已显式启用"} on)"},
      {"hags_detect", [](auto& t) { t.set(kHwSch, reg_dword(1)); },
       R"(1 {"action_hint":"请在 Windows 图形设置中手动修改","registry_value":1,"status_text":"已显式禁用"} off)"},
      {"hags_detect", [](auto& t) { t.set(kHwSch, reg_dword(3)); },
       R"(3 {"action_hint":"请在 Windows 图形设置中手动修改","registry_value":3,"status_text":"系统默认/无法从注册表确认"} off)"},
      {"hags_detect", [](auto& t) { t.registry().outside_delete_value(kHwSch.hive, kHwSch.path, kHwSch.name); },
       R"(null {"action_hint":"请在 Windows 图形设置中手动修改","registry_value":null,"status_text":"系统默认/无法从注册表确认"} off)"},
      {"game_dvr_capture_off", [](auto& t) { t.set(kDvr, reg_dword(0)); },
       R"({"AppCaptureEnabled":null,"GameDVR_Enabled":0,"ShowStartupPanel":null,"UseNexusForGameBarEnabled":null} {"AppCaptureEnabled":1,"GameDVR_Enabled":0,"ShowStartupPanel":1,"UseNexusForGameBarEnabled":1} off)"},
      {"win32_priority_high", [](auto& t) { t.set(kSeparation, reg_dword(0x28)); },
       R"({"Win32PrioritySeparation":40} {"Win32PrioritySeparation":40} off)"},
      {"presentation_mode", [](auto& t) { t.registry().outside_delete_value(kHonor.hive, kHonor.path, kHonor.name); },
       R"({"fse":2,"honor":null,"root":"hkcu"} {"fse":2,"honor":null} off)"},
      {"audio_enhance_off", [](auto& t) { t.set(kResponsiveness, reg_dword(0)); },
       R"({"SystemResponsiveness":0} {"SystemResponsiveness":0} on)"},
      {"disable_bg_apps", [](auto&) {}, R"({"GlobalUserDisabled":0} {"GlobalUserDisabled":0} off)"},
  };
  for (const auto& c : cases) {
    c.setup(*this);
    // The on or off at the end is the tweak's own rule, not a comparison with what apply writes.
    // VisualFXSetting 3 is enough for visual effects, mpo_off with one of its two values set is
    // still off, and a SystemResponsiveness of 0 counts as on although apply writes 10.
    EXPECT_EQ(probe_json(c.id), c.shown) << c.id;
  }
}

TEST_F(TweakFamilyTest, SnapshotValidationRefusesWhatRestoreCouldNotUseExactly) {
  struct Case {
    const char* id;
    const char* snapshot;
    const char* message;  // empty: accepted
  };
  // Numbers must be whole and not negative, so 1.5 and -1 are reported like an absent field. For
  // the capture values null is valid and means the value did not exist, whereas a key left out is
  // an error, and so is the text "0". MinAnimate is stored as text, so there the number 0 is
  // refused. A presentation snapshot may omit its root.
  const Case cases[] = {
      {"visual_effects_perf",
       R"({"VisualFXSetting":0,"TaskbarAnimations":1,"EnableAeroPeek":1,"AlwaysHibernateThumbnails":1,"MinAnimate":0,"DragFullWindows":"1"})",
       "视觉特效快照缺少 MinAnimate"},
      {"visual_effects_perf", R"({"VisualFXSetting":1.5})", "视觉特效快照缺少 VisualFXSetting"},
      {"mpo_off", R"({"OverlayTestMode":-1,"DisableOverlays":0})", "MPO 快照缺少 OverlayTestMode"},
      {"mpo_off", R"({"OverlayTestMode":0,"DisableOverlays":0})", ""},
      {"hags_detect", "null", "hags_detect 快照内容为空"},
      {"hags_detect", "0", ""},
      {"game_dvr_capture_off", "[]", "GameDVR 快照缺少 GameDVR_Enabled"},
      {"game_dvr_capture_off", R"({"GameDVR_Enabled":null,"AppCaptureEnabled":0,"ShowStartupPanel":"0","UseNexusForGameBarEnabled":null})",
       "GameDVR 快照字段 ShowStartupPanel 类型无效"},
      {"game_dvr_capture_off", R"({"GameDVR_Enabled":null,"AppCaptureEnabled":0,"ShowStartupPanel":1})",
       "GameDVR 快照缺少 UseNexusForGameBarEnabled"},
      {"win32_priority_high", "{}", "Win32 优先级快照缺少 Win32PrioritySeparation"},
      {"fth_off", "{}", "FTH 快照缺少 Enabled"},
      {"disable_bg_apps", R"({"GlobalUserDisabled":"1"})", "后台应用快照缺少 GlobalUserDisabled"},
      {"presentation_mode", "1", "演示模式快照必须是对象"},
      {"presentation_mode", R"({"fse":1})", "演示模式快照缺少 fse/honor"},
      {"presentation_mode", R"({"fse":null,"honor":null,"root":"hklm"})", "演示模式快照包含未知注册表根"},
      {"presentation_mode", R"({"fse":0,"honor":0})", ""},
      {"audio_enhance_off", "{}", "音频资源预留快照缺少 SystemResponsiveness；旧格式不能精确回滚"},
      {"memory_compression_off", "1", "内存压缩快照必须是布尔值"},
      {"memory_compression_off", "false", ""},
  };
  for (const auto& c : cases) {
    // Validation alone is called here; nothing is restored, so the cases do not influence each
    // other.
    auto result = tweak(c.id)->validate_snapshot(*json::parse(c.snapshot));
    if (*c.message == 0) {
      EXPECT_TRUE(result) << c.id << " " << c.snapshot << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result) << c.id << " " << c.snapshot;
      EXPECT_EQ(result.error().message, c.message) << c.id;
    }
  }
}

TEST_F(TweakFamilyTest, RestoresAreLenientWhereAValueIsNotUsable) {
  // GameDVR: a number is written, anything else removes the value.
  set(kStartupPanel, reg_dword(1));
  // The same snapshot is refused by validation in the test above. Called directly, the restore
  // goes ahead and treats each field on its own.
  ASSERT_TRUE(tweak("game_dvr_capture_off")
                  ->restore_snapshot(*json::parse(
                      R"({"GameDVR_Enabled":null,"AppCaptureEnabled":0,"ShowStartupPanel":"0","UseNexusForGameBarEnabled":null})")));
  // null removes the value, the number 0 is written, and the text "0" is not a number, so
  // ShowStartupPanel is removed although it held 1.
  EXPECT_EQ(value(kDvr), kAbsent);
  EXPECT_EQ(value(kAppCapture), reg_dword(0));
  EXPECT_EQ(value(kStartupPanel), kAbsent);
  // Without a usable number: the scheduler and the audio reserve go back to Windows'
  // own value, FTH and background apps are left alone.
  set(kSeparation, reg_dword(38));
  set(kResponsiveness, reg_dword(10));
  set(kFth, reg_dword(0));
  for (const char* id : {"win32_priority_high", "audio_enhance_off", "fth_off", "disable_bg_apps"})
    ASSERT_TRUE(tweak(id)->restore_snapshot(json::Value::map())) << id;
  // The empty snapshot turned 38 into 2 and 10 into 20. The other two tweaks wrote nothing: FTH
  // keeps the 0 set above, and the background value, absent from the start, stays absent.
  EXPECT_EQ(value(kSeparation), reg_dword(2));
  EXPECT_EQ(value(kResponsiveness), reg_dword(20));
  EXPECT_EQ(value(kFth), reg_dword(0));
  EXPECT_EQ(value(kBgApps), kAbsent);
  // Visual effects: a number where a text belongs is passed over.
  ASSERT_TRUE(tweak("visual_effects_perf")
                  ->restore_snapshot(*json::parse(
                      R"({"VisualFXSetting":2,"TaskbarAnimations":1,"EnableAeroPeek":1,"AlwaysHibernateThumbnails":1,"MinAnimate":0,"DragFullWindows":"0"})")));
  EXPECT_EQ(value(kVisualFx), reg_dword(2));
  // The snapshot held the number 0 here, so the machine's own "1" remains, while DragFullWindows
  // came as a text and was written.
  EXPECT_EQ(value(kMinAnimate), reg_sz("1"));
  EXPECT_EQ(value(kDragFull), reg_sz("0"));
}

TEST_F(TweakFamilyTest, PresentationSnapshotWithoutRootRestoresUnderTheCurrentUser) {
  ASSERT_TRUE(tweak("presentation_mode")->restore_snapshot(*json::parse(R"({"fse":0,"honor":null})")));
  EXPECT_EQ(value(kFse), reg_dword(0));
  EXPECT_EQ(value(kHonor), kAbsent);
  // A restore into the wrong root would have created this key.
  EXPECT_FALSE(registry().key_exists(HKLM, "System\\GameConfigStore"));
  // Restoring checks the root itself, and its message appends the name, which the message from
  // validation does not.
  auto unknown = tweak("presentation_mode")->restore_snapshot(*json::parse(R"({"fse":1,"honor":1,"root":"hklm"})"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "演示模式快照包含未知注册表根: hklm");
  // The refused snapshot carried 1, so the 0 from the first restore shows that the check came
  // before the write.
  EXPECT_EQ(value(kFse), reg_dword(0));
}

TEST_F(TweakFamilyTest, FailureTextsWithInjectedDenials) {
  // arm prepares the fault after the restart, and run is the operation expected to fail. Keeping
  // them apart lets the loop treat registry faults, lasting denials and plain refusals alike.
  struct Case {
    const char* name;
    std::function<void(TweakFamilyTest&)> arm;
    std::function<Result<json::Value>(TweakFamilyTest&)> run;
    std::string message;  // exact, or a prefix when it ends in "…"
  };
  // The last argument of fail_next is the number of matching calls let through first. With 1, the
  // first value of mpo_off is written and the second, DisableOverlays, is denied, so there is
  // something to roll back. In the read-back case the open before the write passes and the one
  // after it fails. deny_access differs: it lasts, and therefore hits the rollback as well.
  const Case cases[] = {
      {"second_write_rolled_back",
       [](auto& t) { t.faults().fail_next("RegSetValueExW", platform::win32::kAccessDenied, 1); },
       [](auto& t) { return tweaks::apply_tweak_by_id(t.context(), "mpo_off"); },
       "mpo_off 应用失败: RegSetValueExW failed for: SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers\\"
       "DisableOverlays。已自动回滚。"},
      {"read_back_unreadable",
       [](auto& t) { t.faults().fail_next("RegOpenKeyExW", platform::win32::kAccessDenied, 1); },
       [](auto& t) { return tweaks::apply_tweak_by_id(t.context(), "win32_priority_high"); },
       "win32_priority_high 应用后回读验证失败: 无法读回 Win32PrioritySeparation。已自动回滚。"},
      // The rollback's write is denied too, but nothing was changed: the state before
      // reads back exactly, so no snapshot is left for a tweak that is off.
      {"key_denied_rollback_fails",
       [](auto& t) { t.registry().deny_access(kBgApps.hive, kBgApps.path, platform::reg::kSetValue); },
       [](auto& t) { return tweaks::apply_tweak_by_id(t.context(), "disable_bg_apps"); },
       "disable_bg_apps 应用失败: RegCreateKeyExW failed for: " + std::string(kBgApps.path) +
           "\\GlobalUserDisabled。已自动回滚。"},
      {"read_only_refused",
       [](auto&) {},
       [](auto& t) { return tweaks::apply_tweak_by_id(t.context(), "hags_detect"); },
       "hags_detect 未执行写入：HAGS 是只读检测项,请在系统设置中手动修改"},
      {"default_reset_delete_refused",
       [](auto& t) {
         // The four values are set to 0 so that the tweak counts as on and there is something to
         // reset, without a snapshot to go back to. Deleting the first value fails, and the
         // message must name it.
         for (const auto& s : {kDvr, kAppCapture, kStartupPanel, kNexus}) t.set(s, reg_dword(0));
         t.faults().fail_next("RegDeleteValueW", platform::win32::kAccessDenied);
       },
       [](auto& t) { return tweaks::disable_tweak(t.context(), "game_dvr_capture_off", true); },
       "game_dvr_capture_off 恢复Windows 默认值失败: RegDeleteValueW failed for: System\\GameConfigStore\\"
       "GameDVR_Enabled。已恢复操作前状态。"},
      {"no_default_reset",
       [](auto& t) { t.set(kSeparation, reg_dword(38)); },
       [](auto& t) { return tweaks::disable_tweak(t.context(), "win32_priority_high", true); },
       "win32_priority_high 没有原始快照，且无法安全推断此前设置；为避免覆盖用户配置，已拒绝关闭"},
  };
  for (const auto& c : cases) {
    restart_process();
    c.arm(*this);
    auto result = c.run(*this);
    ASSERT_FALSE(result) << c.name;
    const std::string& m = result.error().message;
    if (c.message.ends_with("…"))
      EXPECT_TRUE(m.starts_with(c.message.substr(0, c.message.size() - 3))) << c.name << ": " << m;
    else
      EXPECT_EQ(m, c.message) << c.name;
    // A mask of 0 lifts the lasting denial one case sets up, so that it does not reach the next
    // ones.
    registry().deny_access(kBgApps.hive, kBgApps.path, 0);
  }
  // Every failure ended in the state before; the read-only refusal wrote none.
  EXPECT_TRUE(tweaks::list_tweak_snapshots(context()).empty());
  // This is the 0 that was set before the refused reset, not the Windows default of 1.
  EXPECT_EQ(value(kDvr), reg_dword(0));
}

TEST_F(TweakFamilyTest, FaultTolerantHeapClearsThroughRundll32ButDoesNotDependOnIt) {
  ASSERT_TRUE(tweaks::apply_tweak_by_id(context(), "fth_off"));
  const auto runs = host().system_programs().runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].program, "C:\\Windows\\System32\\rundll32.exe");
  // The library and its entry point are passed as one argument, joined by a comma.
  EXPECT_EQ(runs[0].args, std::vector<std::string>{"fthsvc.dll,FthSysprepSpecialize"});

  set(kFth, reg_dword(1));
  // From here on the program cannot be started, and the apply still has to succeed, because the
  // registry value is what the tweak stands for.
  host().system_programs().uninstall("C:\\Windows\\System32\\rundll32.exe");
  restart_process();
  // The first apply left its record behind. It is deleted so that the second one begins without a
  // snapshot, as the first did.
  for (const auto& s : tweaks::list_tweak_snapshots(context())) ASSERT_TRUE(tweaks::delete_tweak_snapshot(context(), s.id));
  ASSERT_TRUE(tweaks::apply_tweak_by_id(context(), "fth_off"));
  EXPECT_EQ(value(kFth), reg_dword(0));
  // The reset writes Windows' value and runs nothing.
  ASSERT_TRUE(tweak("fth_off")->reset_to_default());
  EXPECT_EQ(value(kFth), reg_dword(1));
}

TEST_F(TweakFamilyTest, MemoryCompressionRoundTripThroughPowerShell) {
  // The default machine compresses memory, as Windows does out of the box.
  EXPECT_EQ(probe_json("memory_compression_off"), "true true off");
  auto reply = tweaks::apply_tweak_by_id(context(), "memory_compression_off");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_FALSE(host().powershell().memory_compression());
  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), *reply->find("snapshot_id")->as_string()));
  EXPECT_TRUE(host().powershell().memory_compression());
  std::vector<std::string> scripts;
  for (const auto& r : host().system_programs().runs()) {
    // The list holds every program the machine ran, so this also shows that the tweak started
    // nothing but PowerShell.
    EXPECT_EQ(r.program, kPowerShellPath);
    // The console is switched to UTF-8 first, so a localized error arrives readable.
    ASSERT_EQ(r.args.size(), 4u);
    EXPECT_EQ(r.args[0] + " " + r.args[1] + " " + r.args[2], "-NoProfile -NonInteractive -Command");
    const std::string utf8 = "[Console]::OutputEncoding = $utf8; $OutputEncoding = $utf8; ";
    // The script begins with the part that sets the encoding. What follows that part is the
    // command itself, and it alone is kept for the comparison.
    const auto at = r.args[3].find(utf8);
    ASSERT_NE(at, std::string::npos) << r.args[3];
    scripts.push_back(r.args[3].substr(at + utf8.size()));
  }
  const std::string query = "Get-MMAgent | Select-Object -ExpandProperty MemoryCompression";
  // The test's probe, then apply (probe, write, read-back) and revert (probe: the
  // record is still the revert; restore, probe).
  EXPECT_EQ(scripts, (std::vector<std::string>{query, query, "Disable-MMAgent -MemoryCompression", query, query,
                                               "Enable-MMAgent -MemoryCompression", query}));
}

TEST_F(TweakFamilyTest, MemoryCompressionIsTheMachinesSettingAndNeedsAnElevatedCaller) {
  // Switched off outside the application: the probe reads it, the machine keeps it over
  // a restart of the executable, and the reset turns it back on.
  host().powershell().outside_set_memory_compression(false);
  // The flag is the reverse of the setting: the tweak turns compression off, so false means the
  // tweak is on.
  EXPECT_EQ(probe_json("memory_compression_off"), "false false on");
  restart_process();
  EXPECT_EQ(probe_json("memory_compression_off"), "false false on");
  ASSERT_TRUE(tweak("memory_compression_off")->reset_to_default());
  EXPECT_TRUE(host().powershell().memory_compression());
  EXPECT_EQ(probe_json("memory_compression_off"), "true true off");

  // Without an elevated token the memory agent answers neither the query nor a switch.
  host().security().set_elevated(false);
  // Just the beginning is compared, because PowerShell puts more lines after the first line of an
  // error.
  const std::string probed = probe_json("memory_compression_off");
  EXPECT_TRUE(probed.starts_with("error: 内存压缩状态未知: Get-MMAgent 退出码 1: Get-MMAgent : Access denied\r\n"))
      << probed;
  auto refused = tweak("memory_compression_off")->apply();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Disable-MMAgent 失败: Disable-MMAgent : Access denied\r\n"))
      << refused.error().message;
  // The refused switch must leave the setting as the reset above left it.
  EXPECT_TRUE(host().powershell().memory_compression());
}

TEST_F(TweakFamilyTest, AMemoryCompressionQueryThatSaysNothingIsUnknownNotApplied) {
  using platform::sim::exits_with;
  // Replaces PowerShell by a program with a fixed exit code, output and error text. An empty
  // message marks the cases in which the probe has to succeed.
  struct Case {
    platform::sim::ProgramBehaviour powershell;
    std::string message;
  };
  // The output is trimmed and compared without regard to case, so "  TRUE \r\n" is accepted. Empty
  // output and "Yes" are not read as false, because false would show the tweak as applied. Exit
  // code 1 is an error that quotes the error text without its line end.
  const Case cases[] = {
      {exits_with(0, "  TRUE \r\n"), ""},
      {exits_with(0, "False"), ""},
      {exits_with(1, "", "Get-MMAgent : Access denied\r\n"), "内存压缩状态未知: Get-MMAgent 退出码 1: Get-MMAgent : Access denied"},
      {exits_with(0, ""), "内存压缩状态未知: 无法识别 Get-MMAgent 输出 \"\""},
      {exits_with(0, "Yes\r\n"), "内存压缩状态未知: 无法识别 Get-MMAgent 输出 \"Yes\""},
  };
  for (const auto& c : cases) {
    host().system_programs().install(kPowerShellPath, c.powershell);
    auto probe = tweak("memory_compression_off")->probe();
    if (c.message.empty()) {
      EXPECT_TRUE(probe) << probe.error().message;
    } else {
      ASSERT_FALSE(probe);
      EXPECT_EQ(probe.error().message, c.message);
    }
  }
  // Unknown state blocks the apply before a snapshot is taken.
  auto refused = tweaks::apply_tweak_by_id(context(), "memory_compression_off");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(tweaks::list_tweak_snapshots(context()).empty());
  host().system_programs().uninstall(kPowerShellPath);
  auto missing = tweak("memory_compression_off")->probe();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("PowerShell 查询失败: ")) << missing.error().message;
  // PowerShell is uninstalled at this point, and the message is about the value: a snapshot that
  // is not a boolean is refused before any program is started.
  EXPECT_EQ(tweak("memory_compression_off")->restore_snapshot(1).error().message, "无效的原始值");
  host().system_programs().install(kPowerShellPath, exits_with(1, "", "boom\r\n"));
  // Unlike the query, the two switching commands pass the error text on unchanged, with its line
  // end.
  EXPECT_EQ(tweak("memory_compression_off")->apply().error().message, "Disable-MMAgent 失败: boom\r\n");
  EXPECT_EQ(tweak("memory_compression_off")->reset_to_default().error().message,
            "Enable-MMAgent -MemoryCompression 失败: boom\r\n");
}

TEST_F(TweakFamilyTest, TransactionsWriteOnlyWhileHoldingTheTweakLock) {
  // PowerShell runs inside the transaction: another thread tries the lock right then.
  std::vector<bool> lock_was_free;
  // The callback runs in place of PowerShell, at the moment the transaction waits for it, so it
  // can look at the lock from inside an operation still under way.
  host().system_programs().install(kPowerShellPath, [&](const platform::ChildRequest& request) {
    // The attempt needs a second thread. The thread running the transaction owns the lock, and
    // trying it there again would be undefined for a std::mutex and would succeed for a recursive
    // one.
    std::thread other([&] {
      const bool free = context().state.transaction_lock.try_lock();
      // Gives the lock back at once if it was free, so that a failing expectation does not also
      // block the transaction that follows.
      if (free) context().state.transaction_lock.unlock();
      lock_was_free.push_back(free);
    });
    // Joining before going on means one thread at a time touches lock_was_free, and its size is
    // then the number of this run.
    other.join();
    platform::ChildOutcome out;
    // The answer depends on the run's number. Apply makes runs 1 to 3: probe "True", switch off,
    // read back "False". Revert makes runs 4 to 6: probe "False", switch on, probe "True". The two
    // switching runs do not match the query and print nothing.
    if (request.args.back().ends_with("Get-MMAgent | Select-Object -ExpandProperty MemoryCompression"))
      out.stdout_data = lock_was_free.size() == 1 || lock_was_free.size() > 4 ? "True" : "False";
    return out;
  });
  auto reply = tweaks::apply_tweak_by_id(context(), "memory_compression_off");
  ASSERT_TRUE(reply) << reply.error().message;
  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), *reply->find("snapshot_id")->as_string()));
  // Three runs for the apply and three for the revert. The count also proves that the loop below
  // has something to check.
  ASSERT_EQ(lock_was_free.size(), 6u);
  for (bool free : lock_was_free) EXPECT_FALSE(free);
  // Outside a transaction the lock is free again.
  ASSERT_TRUE(context().state.transaction_lock.try_lock());
  context().state.transaction_lock.unlock();
}

}  // namespace
}  // namespace kova::testing
