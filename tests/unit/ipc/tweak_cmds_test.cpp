/*
 * Sends the tweak commands by name, with JSON text as arguments, through the full command table on
 * a simulated Windows machine and checks the answers, the registry and the snapshot files. The
 * fixture builds services, core, pool and dispatcher for a test; a call goes to the dispatcher and
 * waits on a recording reply. Steps within a test build on one another, since an apply leaves a
 * snapshot that later list, revert and disable calls work from. Faults, refused keys and missing
 * elevation are set up on the simulated machine before the call that has to meet them. Many
 * expectations hold a whole answer, so a changed wording or key order shows up here.
 */
#include "ipc/tweak_cmds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "app/command_table.h"
#include "json/json.h"
#include "platform/paths.h"
#include "platform/posix/task_pool.h"
#include "platform/posix/threads.h"
#include "platform/shell/shell_core.h"
#include "support/recording_reply.h"
#include "support/sim_test.h"
#include "tweaks/snapshot_store.h"

namespace kova::testing {
namespace {

using platform::RegistryRoot;
using platform::reg_dword;

constexpr const char* kSimPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

// The desktop process's command path on a simulated machine: the process services,
// the full command table, the dispatcher and its blocking pool.
class TweakCommandsTest : public SimTest {
 public:
  // The base comes first because platform() is used to build the services. The dispatcher comes
  // last, as its command table is built from the services and it is handed the pool.
  void SetUp() override {
    SimTest::SetUp();
    services_ = std::make_unique<app::ProcessServices>(platform());
    core_ = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{}, platform::shell::AppConfig{},
                                                         platform::shell::Hooks{}, states_);
    pool_ = std::make_unique<platform::posix::ThreadTaskPool>(threads_);
    dispatcher_ = std::make_unique<app::Dispatcher>(app::command_table(*services_), *pool_);
  }
  void TearDown() override {
    // The pool is shut down before anything its tasks might still use is destroyed. The rest goes
    // in the reverse order of SetUp, so the dispatcher is gone before the pool and the services it
    // was built from. core_ is not reset here; the next SetUp replaces it.
    pool_->shutdown();
    dispatcher_.reset();
    pool_.reset();
    services_.reset();
    SimTest::TearDown();
  }
  // A new stock machine and process for the next case of a table.
  void fresh_machine() {
    // gtest has already run SetUp when a test body starts, so the current machine is torn down
    // first, and gtest's own TearDown ends the last one. A reference taken into services_ before
    // this call dangles after it.
    TearDown();
    SetUp();
  }

  // Runs one command to its end and returns its answer. A command the dispatcher does not take, or
  // one that gives no reply, comes back as a failed answer with a bare text. That text is not
  // JSON, unlike the error answers of the commands.
  RecordingReply::Answer call(const std::string& name, const std::string& body = "{}") {
    auto reply = std::make_shared<RecordingReply>();
    auto c = json_call(name, body, reply);
    if (!dispatcher_->invoke_handler(*core_, c)) return {false, "not taken"};
    return reply->wait().value_or(RecordingReply::Answer{false, "no answer"});
  }
  // Commands answer an error as a JSON string, so the text is returned here without its quotes. An
  // unexpected success is recorded as a failure and gives an empty text, so the caller's
  // comparison against a message fails as well.
  std::string error_of(const std::string& name, const std::string& body = "{}") {
    auto a = call(name, body);
    EXPECT_FALSE(a.ok) << name << " " << body << ": " << a.json;
    return a.ok ? "" : *json::parse(a.json)->as_string();
  }
  // Snapshot ids are random; the tables compare everything else.
  static std::string without_ids(const std::string& json) {
    // Matches an underscore, digits, an underscore and 32 lowercase hex digits. An id such as
    // mpo_off_ followed by 17000_ and the 32 digits becomes mpo_off_*, which keeps the tweak's
    // name comparable.
    static const std::regex id(R"(_\d+_[0-9a-f]{32})");
    return std::regex_replace(json, id, "_*");
  }
  // Writes straight into the simulated registry without running a command, so the value changes
  // while no snapshot is taken.
  void set(const char* path, const char* name, std::uint32_t v, RegistryRoot root = RegistryRoot::CurrentUser) {
    host().registry().outside_set_value(root, path, name, reg_dword(v));
  }

  using SimTest::host;

 protected:
  platform::shell::StateRegistry states_;
  std::unique_ptr<app::ProcessServices> services_;
  std::shared_ptr<platform::shell::ShellCore> core_;
  // Declared before pool_, which is built from it. Members are destroyed in reverse order, so the
  // threads outlive the pool.
  platform::posix::PosixThreads threads_;
  std::unique_ptr<platform::posix::ThreadTaskPool> pool_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

// Built from __FILE__, so the golden file is read from, and written to, the source tree next to
// this test, not a build folder.
std::string golden_path() {
  return (std::filesystem::path(__FILE__).parent_path() / "golden" / "tweak_list.json").string();
}

TEST_F(TweakCommandsTest, TweakListOnTheDefaultMachineMatchesTheGoldenList) {
  const auto answer = call("tweak_list");
  ASSERT_TRUE(answer.ok) << answer.json;
  // Parsed and printed again with indentation, so that a difference shows as single lines. The
  // added newline has to be in the golden file too.
  const std::string pretty = json::write_pretty(*json::parse(answer.json)) + "\n";
  // KOVA_UPDATE_GOLDEN=1 rewrites the file after an intended change of the list.
  if (std::getenv("KOVA_UPDATE_GOLDEN")) write_host_file(golden_path(), pretty);
  // In a run that has just rewritten the file this compares the list with itself, so a new golden
  // file has to be read through by eye.
  EXPECT_EQ(pretty, read_host_file(golden_path()));
}

TEST_F(TweakCommandsTest, ListRowsFollowTheSnapshotsAndTheProbes) {
  // Runs tweak_list afresh each time, so a row shows the store and the machine as they are at that
  // moment. When the list fails or the row is missing, the returned text holds no can_revert key,
  // and the searches below fail on it.
  auto row_of = [&](const std::string& id) {
    const auto answer = call("tweak_list");
    const auto rows = json::parse(answer.json);
    if (!answer.ok || !rows || !rows->as_array()) return "tweak_list failed: " + answer.json;
    for (const auto& row : *rows->as_array())
      if (*row.find("id")->as_string() == id) return json::write_compact(row);
    return std::string("no row");
  };
  // The snapshots are put into the store directly, which lets the test choose values and kinds
  // that applying a tweak would not produce.
  auto& store = services_->tweaks;
  // An older snapshot the tweak accepts behind a newer one it rejects: revertible.
  ASSERT_TRUE(tweaks::create_tweak_snapshot(store, "mpo_off", json::Value::map({{"OverlayTestMode", 0}, {"DisableOverlays", 0}}),
                                            tweaks::SnapshotKind::ApplyOriginal));
  // The clock moves on so that the snapshot created next is the newer of the two.
  clock_.advance(std::chrono::seconds(5));
  ASSERT_TRUE(tweaks::create_tweak_snapshot(store, "mpo_off", "broken", tweaks::SnapshotKind::ApplyOriginal));
  // A recovery snapshot alone does not make a row revertible.
  ASSERT_TRUE(tweaks::create_tweak_snapshot(store, "fth_off", json::Value::map({{"Enabled", 0}}),
                                            tweaks::SnapshotKind::PreDefaultReset));
  // Looking at the newest snapshot alone would answer false here; the search has to go on to the
  // older one.
  EXPECT_NE(row_of("mpo_off").find(R"("can_revert":true)"), std::string::npos);
  EXPECT_NE(row_of("fth_off").find(R"("can_revert":false)"), std::string::npos);

  // A failed probe is shown in its row; the rest of the row is built as usual.
  ASSERT_TRUE(tweaks::create_tweak_snapshot(store, "memory_compression_off", true, tweaks::SnapshotKind::ApplyOriginal));
  // From here on PowerShell exits with code 1 and writes "denied", and both have to turn up in
  // probe_error. The applied state is then unknown, so the row says null instead of false, while
  // can_revert still follows from the snapshot made above.
  host().system_programs().install(kSimPowerShell, platform::sim::exits_with(1, "", "denied"));
  EXPECT_EQ(row_of("memory_compression_off"),
            R"({"id":"memory_compression_off","name":"关闭内存压缩","summary":"实验性关闭内存压缩，可能增加页面文件 I/O",)"
            R"("source_url":"https://learn.microsoft.com/powershell/module/mmagent/disable-mmagent",)"
            R"("evidence_level":"Theorized","one_click":false,"implemented":true,"applied":null,"current_value":null,)"
            R"("probe_error":"内存压缩状态未知: Get-MMAgent 退出码 1: denied","risk":"Low","requires_reboot":false,)"
            R"("anti_cheat_safe":true,"readonly":false,"test_protocol":"state_validation","test_available":true,)"
            R"("test_button_label":"验证状态","test_hint":"只读取并回读当前系统状态，不会修改设置。","can_revert":true,)"
            R"("unfinished_change":false,"can_reset_to_default":true,"default_reset_label":"Windows 默认值",)"
            R"("snapshot_error":null})");
}

TEST_F(TweakCommandsTest, OneClickAppliesSkipsAndReportsPerTweak) {
  // arrange changes a fresh machine before the command runs. In answer, TIMER stands for the timer
  // tweak's error text and * for the random part of a snapshot id.
  struct Case {
    const char* name;
    std::function<void(TweakCommandsTest&)> arrange;
    const char* answer;
  };
  constexpr const char* kMouse = "Control Panel\\Mouse";
  constexpr const char* kProfile = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile";
  const Case cases[] = {
      {"stock_machine", [](auto&) {},
       R"({"applied":[{"id":"pointer_accel_off","snapshot_id":"pointer_accel_off_*"},)"
       R"({"id":"raw_mouse_throttle","snapshot_id":"raw_mouse_throttle_*"},)"
       R"({"id":"audio_enhance_off","snapshot_id":"audio_enhance_off_*"},)"
       R"({"id":"usb_selective_suspend","snapshot_id":"usb_selective_suspend_*"}],)"
       R"("failed":[{"error":"TIMER","id":"timer_precision"}],"skipped":[]})"},
      {"already_on",
       [=](auto& t) {
         // These are numbers, while the stock MouseSpeed is the text "1". The expected answer has
         // the tweak skipped as already on, so the probe has to take a numeric 0 as well.
         for (const char* n : {"MouseSpeed", "MouseThreshold1", "MouseThreshold2"}) t.set(kMouse, n, 0);
         t.set(kMouse, "RawMouseThrottleDuration", 3);
         t.set(kProfile, "SystemResponsiveness", 10, RegistryRoot::LocalMachine);
       },
       R"({"applied":[{"id":"usb_selective_suspend","snapshot_id":"usb_selective_suspend_*"}],"failed":[{"error":"TIMER","id":"timer_precision"}],"skipped":[)"
       R"({"id":"pointer_accel_off","reason":"已经是最优状态"},{"id":"raw_mouse_throttle","reason":"已经是最优状态"},)"
       R"({"id":"audio_enhance_off","reason":"已经是最优状态"}]})"},
      // A refused key fails the mouse tweaks; the next tweak is applied all the same.
      // Their rollbacks are refused too, but nothing was written: no snapshot is kept.
      {"mouse_key_refused",
       [=](auto& t) { t.host().registry().deny_access(RegistryRoot::CurrentUser, kMouse, platform::reg::kSetValue); },
       R"({"applied":[{"id":"audio_enhance_off","snapshot_id":"audio_enhance_off_*"},{"id":"usb_selective_suspend","snapshot_id":"usb_selective_suspend_*"}],"failed":[)"
       R"({"error":"TIMER","id":"timer_precision"},)"
       R"({"error":"pointer_accel_off 应用失败: RegCreateKeyExW (sz) failed for: Control Panel\\Mouse\\MouseSpeed。已自动回滚。","id":"pointer_accel_off"},)"
       R"({"error":"raw_mouse_throttle 应用失败: RegCreateKeyExW failed for: Control Panel\\Mouse\\RawMouseThrottleDuration。已自动回滚。","id":"raw_mouse_throttle"}],"skipped":[]})"},
  };
  // What the timer answers without a scan or a saved target, whatever the case.
  std::string timer_error;
  {
    // Asked on the machine of SetUp, before the cases replace it. The same text is expected in all
    // of them, so it is fetched once rather than written out.
    auto probe = call("tweak_apply", R"({"id":"timer_precision"})");
    ASSERT_FALSE(probe.ok);
    timer_error = *json::parse(probe.json)->as_string();
  }
  for (const auto& c : cases) {
    // The fresh machine has to come before arrange, or the prepared values would be thrown away
    // with the old one.
    fresh_machine();
    c.arrange(*this);
    auto answer = call("tweak_apply_all");
    ASSERT_TRUE(answer.ok) << c.name << ": " << answer.json;
    std::string expected = c.answer;
    // Replaces the five letters of TIMER, which stands once in each expected answer; without it,
    // find gives npos and replace throws. The text goes into a JSON string as it is, so this works
    // as long as the message needs no escaping.
    expected.replace(expected.find("TIMER"), 5, timer_error);
    EXPECT_EQ(without_ids(answer.json), expected) << c.name;
  }
}

TEST_F(TweakCommandsTest, OneClickWithoutElevationProbesNothing) {
  host().security().set_elevated(false);
  EXPECT_EQ(error_of("tweak_apply_all"), "该操作需要管理员权限。请关闭当前程序，并通过新版本的 UAC 提示重新启动。");
  // The refusal has to come before the probes, since even a probe that only reads may start a
  // program. The registry check after it shows that the stock value was not touched either.
  EXPECT_TRUE(host().system_programs().runs().empty());
  EXPECT_EQ(host().registry().value(RegistryRoot::CurrentUser, "Control Panel\\Mouse", "MouseSpeed"),
            platform::reg_sz("1"));
}

TEST_F(TweakCommandsTest, SingleTweakCommands) {
  // An argument the command does not know is ignored, and without any snapshot the answer is an
  // empty list.
  EXPECT_EQ(call("tweak_snapshots", R"({"ignored":1})").json, "[]");
  // Listing must not create the snapshot folder as a side effect.
  EXPECT_FALSE(host_file_exists(*tweaks::snapshots_dir(services_->tweaks)));
  // Ids are compared with regard to case: the capital P alone makes this one unknown.
  EXPECT_EQ(error_of("tweak_probe", R"({"id":"Pointer_accel_off"})"), "未知 tweak: Pointer_accel_off");
  // An id of any length is quoted by its beginning only.
  const std::string long_id(100'000, 'x');
  EXPECT_EQ(error_of("tweak_probe", R"({"id":")" + long_id + R"("})"), "未知 tweak: " + long_id.substr(0, 200) + "\u2026");
  // The id ends in a slash after its 100,000 letters. It is answered like any snapshot that does
  // not exist, and the cut after 200 characters leaves the slash out of the message.
  EXPECT_EQ(error_of("tweak_revert", R"({"snapshotId":")" + long_id + R"(/"})"),
            "快照不存在: " + long_id.substr(0, 200) + "\u2026");
  // The id is still known, otherwise the answer would be the one for an unknown tweak; applying it
  // is what is refused.
  EXPECT_EQ(error_of("tweak_apply", R"({"id":"rss_queue_count"})"), "此网卡优化已下线；旧设置仍可通过快照恢复");
  EXPECT_EQ(error_of("tweak_disable", R"({"id":"mpo_off"})"), "command tweak_disable missing required key allowDefaultReset");
  EXPECT_EQ(error_of("tweak_revert", R"({"snapshotId":7})"),
            "invalid args `snapshotId` for command `tweak_revert`: invalid type: integer `7`, expected a string");

  // The tweak is off and nothing has been recorded, so the original and the current value are both
  // the stock 2.
  auto probe = call("tweak_probe", R"({"id":"win32_priority_high"})");
  EXPECT_EQ(probe.json,
            R"({"applied":false,"original_value":{"Win32PrioritySeparation":2},"current_value":{"Win32PrioritySeparation":2}})");
  auto applied = call("tweak_apply", R"({"id":"win32_priority_high"})");
  ASSERT_TRUE(applied.ok) << applied.json;
  EXPECT_EQ(without_ids(applied.json),
            R"({"anti_cheat_env":{"easyanticheat":false,"valorant":false,"vanguard":false},"applied":true,)"
            R"("requires_reboot":true,"snapshot_id":"win32_priority_high_*"})");
  const auto listed = json::parse(call("tweak_snapshots").json);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(*listed->at(0)->find("valid")->as_bool(), true);
  const std::string sid = *json::parse(applied.json)->find("snapshot_id")->as_string();
  // A revert uses up its snapshot: the first call answers null, and the second finds no snapshot
  // under the same id.
  EXPECT_EQ(call("tweak_revert", R"({"snapshotId":")" + sid + R"("})").json, "null");
  EXPECT_EQ(error_of("tweak_revert", R"({"snapshotId":")" + sid + R"("})"), "快照不存在: " + sid);
}

TEST_F(TweakCommandsTest, WithoutElevationOnlyReadsAndNoOpsAnswer) {
  host().security().set_elevated(false);
  const std::string refusal = "该操作需要管理员权限。请关闭当前程序，并通过新版本的 UAC 提示重新启动。";
  EXPECT_TRUE(call("tweak_probe", R"({"id":"mpo_off"})").ok);
  EXPECT_EQ(error_of("tweak_apply", R"({"id":"mpo_off"})"), refusal);
  // No snapshot x exists, yet the answer is the refusal, so elevation is checked before the
  // snapshot is looked up.
  EXPECT_EQ(error_of("tweak_revert", R"({"snapshotId":"x"})"), refusal);
  // mpo_off is already off and there is nothing to write, so no elevation is asked for.
  EXPECT_EQ(call("tweak_disable", R"({"id":"mpo_off","allowDefaultReset":true})").json,
            R"({"applied":false,"mode":"unchanged"})");
  // hags_detect reads as on here: turning it off needs elevation too.
  EXPECT_EQ(error_of("tweak_disable", R"({"id":"hags_detect","allowDefaultReset":false})"), refusal);
}

TEST_F(TweakCommandsTest, ATweakWhoseOnlySnapshotIsDamagedSaysSoEverywhere) {
  auto applied = call("tweak_apply", R"({"id":"pointer_accel_off"})");
  ASSERT_TRUE(applied.ok) << applied.json;
  const std::string sid = *json::parse(applied.json)->find("snapshot_id")->as_string();
  const std::string file = platform::paths::join(*tweaks::snapshots_dir(services_->tweaks), sid + ".json");
  const std::string whole = read_host_file(file);
  write_host_file(file, whole.substr(0, whole.size() - 3));  // cut short, as a power cut would
  // The position depends on how the record is laid out on disk and on the three bytes cut off.
  // Adding or removing a line in the stored record moves it, and the expected texts below with it.
  const std::string damaged = "原始快照 " + sid + " 无法读取（EOF while parsing a value at line 20 column 18）";

  const auto listed = json::parse(call("tweak_snapshots").json);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(*listed->at(0)->find("id")->as_string(), sid);
  // The content no longer parses, but the tweak is still named; the snapshot's id begins with the
  // tweak's id.
  EXPECT_EQ(*listed->at(0)->find("tweak_id")->as_string(), "pointer_accel_off");
  EXPECT_EQ(*listed->at(0)->find("valid")->as_bool(), false);
  EXPECT_EQ(*listed->at(0)->find("validation_error")->as_string(),
            "快照文件无法读取: EOF while parsing a value at line 20 column 18");

  const auto list = call("tweak_list");
  ASSERT_TRUE(list.ok) << list.json;
  const auto rows = json::parse(list.json);
  for (const auto& row : *rows->as_array()) {
    const std::string id = *row.find("id")->as_string();
    const auto* error = row.find("snapshot_error");
    ASSERT_NE(error, nullptr) << id;
    // One damaged record must not put an error into the rows of other tweaks.
    if (id != "pointer_accel_off") {
      EXPECT_TRUE(error->is_null()) << id;
      continue;
    }
    // Whether the tweak is on is read from the machine, so the damage does not change it. What is
    // lost is the way back to the exact former value.
    EXPECT_EQ(*row.find("applied")->as_bool(), true);
    EXPECT_EQ(*row.find("can_revert")->as_bool(), false);
    EXPECT_EQ(*error->as_string(), damaged);
  }

  // No exact restore from it, and no message that pretends no record was taken.
  EXPECT_EQ(error_of("tweak_disable", R"({"id":"pointer_accel_off","allowDefaultReset":false})"),
            "pointer_accel_off " + damaged + "，需要用户确认后恢复Windows 默认值");
  // Asked for this very snapshot, revert answers the parser's message alone, without the words
  // about a default reset.
  EXPECT_EQ(error_of("tweak_revert", R"({"snapshotId":")" + sid + R"("})"),
            "EOF while parsing a value at line 20 column 18");
  // With consent the reset runs; the damaged file is left for the user to see.
  auto reset = call("tweak_disable", R"({"id":"pointer_accel_off","allowDefaultReset":true})");
  ASSERT_TRUE(reset.ok) << reset.json;
  EXPECT_NE(reset.json.find(R"("mode":"windows_default")"), std::string::npos) << reset.json;
  EXPECT_EQ(read_host_file(file), whole.substr(0, whole.size() - 3));
}

// A tweak turned off from its record answers success, as its value came back; what the
// prune after it could not remove is named in the answer and still listed, and the next
// turn on and off takes it.
TEST_F(TweakCommandsTest, ATweakTurnedOffNamesTheRecordsItCouldNotRemove) {
  const std::string disable = R"({"id":"pointer_accel_off","allowDefaultReset":false})";
  auto applied = call("tweak_apply", R"({"id":"pointer_accel_off"})");
  ASSERT_TRUE(applied.ok) << applied.json;
  const std::string sid = *json::parse(applied.json)->find("snapshot_id")->as_string();
  // Before it writes, the off removes the record's finished mark and rewrites the record
  // as reopened (a rename in its folder); the record goes after.
  faults().fail_next("SetFileInformationByHandle", platform::win32::kSharingViolation, 2);
  // The first two of these calls belong to the steps before the write and have to pass; the third,
  // which removes the record, meets the sharing violation. By then the old value is back, so the
  // answer is a success that carries the cleanup error.
  const auto off = call("tweak_disable", disable);
  ASSERT_TRUE(off.ok) << off.json;
  const auto answer = json::parse(off.json);
  EXPECT_EQ(*answer->find("mode")->as_string(), "exact_snapshot");
  const auto* cleanup = answer->find("snapshot_cleanup_error");
  ASSERT_TRUE(cleanup && cleanup->as_string()) << off.json;
  EXPECT_NE(cleanup->as_string()->find("另一个程序正在使用此文件，进程无法访问。 (os error 32)"), std::string::npos)
      << off.json;
  EXPECT_NE(call("tweak_snapshots").json.find(sid), std::string::npos);

  ASSERT_TRUE(call("tweak_apply", R"({"id":"pointer_accel_off"})").ok);
  // Compared whole, so a leftover snapshot_cleanup_error would fail it. The empty list after it
  // shows that the old record went together with the new one.
  EXPECT_EQ(call("tweak_disable", disable).json, R"({"applied":false,"mode":"exact_snapshot"})");
  EXPECT_EQ(call("tweak_snapshots").json, "[]");
}

TEST_F(TweakCommandsTest, AServiceTweakWithADamagedSnapshotRefusesToGuessItsFormerSetting) {
  auto applied = call("tweak_apply", R"({"id":"sysmain_off"})");
  ASSERT_TRUE(applied.ok) << applied.json;
  const std::string sid = *json::parse(applied.json)->find("snapshot_id")->as_string();
  write_host_file(platform::paths::join(*tweaks::snapshots_dir(services_->tweaks), sid + ".json"), "");
  // Consent to a default reset does not help here, unlike for pointer_accel_off above: the former
  // setting of the service cannot be inferred, so the command refuses rather than overwrite it.
  EXPECT_EQ(error_of("tweak_disable", R"({"id":"sysmain_off","allowDefaultReset":true})"),
            "sysmain_off 原始快照 " + sid +
                " 无法读取（EOF while parsing a value at line 1 column 0），且无法安全推断此前设置；为避免覆盖用户配置，已拒绝关闭");
}

}  // namespace
}  // namespace kova::testing

namespace kova::testing {
namespace {

// The listings over a folder of records: a folder that cannot be listed is an error
// of the listing, never an empty list; a record that cannot be read is listed as such.
TEST_F(TweakCommandsTest, EachListingAnswersTheFailureOfItsFolderOrOfOneRecord) {
  const std::string denied = "拒绝访问。 (os error 5)";
  // snapshots is compared either with the raw error answer, which has JSON quotes, or with
  // validation_error, which has none. An empty snapshot_error leaves tweak_list out of the case.
  struct Case {
    const char* name;
    const char* fault;  // armed before each listing
    std::string snapshots;  // the answer of tweak_snapshots
    std::string snapshot_error;  // the applied tweak's row in tweak_list
    std::string msi;  // the scan's error, or the message of its one record
  };
  const Case cases[] = {
      {"folder unreadable", "FindFirstFileW", "\"" + denied + "\"", "快照目录无法读取: " + denied, denied},
      {"one record unreadable", "ReadFile", "快照文件无法读取: " + denied, "", "MSI 事务快照无法读取: " + denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_machine();
    ASSERT_TRUE(call("tweak_apply", R"({"id":"pointer_accel_off"})").ok);
    // A finished MSI transaction written by hand. Its status "verified" and message "earlier"
    // differ from what is expected below, so the failure cannot be mistaken for the stored text.
    write_host_file(host().appdata_folder() + "/Brumel/msi-transactions/t.json",
                    R"({"schema_version":1,"transaction_id":"t","created_at_unix_ms":1,"boot_marker":1,)"
                    R"("status":"verified","entries":[],"message":"earlier"})");

    faults().fail_next(c.fault, platform::win32::kAccessDenied);
    const auto snapshots = call("tweak_snapshots");
    // The answer itself picks the branch, but one of the wrong kind still fails: the quoted text
    // of the folder case cannot equal a record's message, nor the plain text of the record case a
    // JSON answer.
    if (snapshots.ok) {
      const auto listed = json::parse(snapshots.json);
      ASSERT_EQ(listed->size(), 1u) << snapshots.json;
      EXPECT_EQ(*listed->at(0)->find("validation_error")->as_string(), c.snapshots);
    } else {
      EXPECT_EQ(snapshots.json, c.snapshots);
    }

    if (!c.snapshot_error.empty()) {
      faults().fail_next(c.fault, platform::win32::kAccessDenied);
      const auto rows = json::parse(call("tweak_list").json);
      for (const auto& row : *rows->as_array()) {
        if (*row.find("id")->as_string() != "pointer_accel_off") continue;
        // With the folder unreadable no snapshot can be vouched for, so the row offers no revert
        // and gives the reason in snapshot_error.
        EXPECT_EQ(row.find("can_revert")->as_bool(), false);
        EXPECT_EQ(*row.find("snapshot_error")->as_string(), c.snapshot_error);
      }
    }

    faults().fail_next(c.fault, platform::win32::kAccessDenied);
    const auto scan = call("msi_device_manager", R"({"req":{"action":"scan"}})");
    if (scan.ok) {
      const auto parsed = json::parse(scan.json);
      const auto* record = parsed->find("transactions")->at(0);
      ASSERT_TRUE(record) << scan.json;
      // The file says "verified"; a record that could not be read must not be shown as if it had
      // succeeded.
      EXPECT_EQ(*record->find("status")->as_string(), "failed");
      EXPECT_EQ(*record->find("message")->as_string(), c.msi);
    } else {
      EXPECT_EQ(*json::parse(scan.json)->as_string(), c.msi);
    }
  }
}

}  // namespace
}  // namespace kova::testing
