// The CPU Set and game policy commands through the dispatcher, on the simulated
// machine (the default gaming PC: CPU Sets 256 to 271).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "json/json.h"
#include "platform/sim/files/sim_files.h"
#include "support/command_fixture.h"

namespace kova::testing {
namespace {

// Sends the game, CPU selection, policy and core isolation commands through `invoke` and compares
// their answers as exact JSON text or parsed values. Tests set the scene with files in the
// simulated app data folder, with injected platform faults and with started processes, then check
// both the answer and what was left on disk. Where a save must make the CPU plan be worked out
// again, `cpu_plan_generation` is read before and after it. The second fixture builds on the first
// and covers adding, listing, updating and removing games. Both rely on this library, whose second
// id is a path on purpose.
constexpr const char* kLibrary =
    R"({"schema_version": 1, "games": [{"id": "g1", "name": "One", "exe_path": "C:\\Games\\one.exe",
        "process_name": "one", "enable_prelaunch": false},
       {"id": "../../evil", "name": "Evil", "exe_path": "C:\\Games\\evil.exe", "process_name": "evil",
        "enable_prelaunch": false}]})";

// A refusal arrives as a JSON string with its quotes, so expected messages below are raw strings
// that contain the quotes too.
class GameCommandsTest : public CommandTableTest {
 protected:
  // The answer's value, or its message as a JSON string.
  json::Value answer_of(const RecordingReply::Answer& a) {
    auto value = json::parse(a.json);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return void and cannot be used in a
    // function that returns a value. Unreadable text is recorded as a failure and yields a default
    // value.
    EXPECT_TRUE(value) << a.json;
    return value ? *value : json::Value();
  }
  std::string data_file(const std::string& name) { return host().appdata_folder() + "/Brumel/" + name; }
};

TEST_F(GameCommandsTest, TopologyAnswersTheMachinesCpuSetsInOrder) {
  const auto a = invoke("cpu_topology");
  ASSERT_TRUE(a.ok) << a.json;
  const auto value = answer_of(a);
  const auto* sets = value.find("cpu_sets");
  // The pointer is tested before the size is read, and the ASSERT stops the test here, since the
  // next lines index entries 0 and 15 (256 + 15 = 271).
  ASSERT_TRUE(sets && sets->size() == 16u) << a.json;
  EXPECT_EQ(*sets->at(0)->find("id")->as_u64(), 256u);
  EXPECT_EQ(*sets->at(15)->find("id")->as_u64(), 271u);
  // Pins the number of keys per CPU Set, so a field added to or dropped from the answer fails
  // here.
  EXPECT_EQ(sets->at(0)->as_object()->size(), 10u);
  // The last argument is how many calls to let through first. This Win32 call is commonly made
  // once for the buffer length and once for the data, so 1 makes the second call fail.
  faults().fail_next("GetSystemCpuSetInformation", platform::win32::kInvalidParameter, 1);
  const auto failed = invoke("cpu_topology");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, R"("GetSystemCpuSetInformation 读取失败")");
}

TEST_F(GameCommandsTest, SelectionSavesAreCheckedAgainstTheMachine) {
  struct Case {
    std::string ids;
    std::string outcome;  // the stored ids, or the message
  };
  std::string all = "[";
  // Builds `[256,257,...,271]`, the whole machine; the comma is left out before the first id only.
  for (int id = 256; id < 272; ++id) all += (id > 256 ? "," : "") + std::to_string(id);
  all += "]";
  // The limits on 16 processors: 1 is too few and 16 leaves none for the background. `[263, 259,
  // 259]` is stored sorted and without the duplicate, an unknown id refuses the whole selection,
  // and an empty one is accepted although it is below the minimum of two.
  const Case cases[] = {
      {"[259]", R"("游戏核心至少选择 2 个逻辑处理器")"},
      {all, R"("必须至少保留 1 个逻辑处理器给后台进程")"},
      {"[263, 259, 259]", "[259,263]"},
      {"[259, 999]", R"("选择中包含当前系统不存在的 CPU Set")"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    const auto a = invoke("cpu_selection_save", R"({"cpuSetIds": )" + c.ids + "}");
    const auto value = answer_of(a);
    // The branch follows the answer, not the table, yet a wrong verdict still fails: an accepted
    // list never equals a message, and a message never equals a list.
    if (a.ok) {
      EXPECT_EQ(json::write_compact(*value.find("cpu_set_ids")), c.outcome) << c.ids;
      const auto stored = answer_of(invoke("cpu_selection_get"));
      // The save's answer must be the same text as a later read, so `saved_at` and the key order
      // have to agree as well as the ids.
      EXPECT_EQ(json::write_compact(stored), a.json) << c.ids;
    } else {
      EXPECT_EQ(a.json, c.outcome) << c.ids;
    }
  }
}

TEST_F(GameCommandsTest, ACorruptOrUnreachableSelectionReadsAsEmpty) {
  // Well-formed JSON, but without `saved_at` and with ids this machine does not have. The read
  // answers the empty selection instead of an error.
  write_host_file(data_file("cpu-selection.json"), R"({"cpu_set_ids": [1, 2]})");
  EXPECT_EQ(invoke("cpu_selection_get").json, R"({"cpu_set_ids":[],"saved_at":0})");
  // Without APPDATA there is no folder to use: reading still answers empty, while saving must fail
  // so that the page does not believe the selection was kept.
  host().environment().unset_var("APPDATA");
  EXPECT_EQ(invoke("cpu_selection_get").json, R"({"cpu_set_ids":[],"saved_at":0})");
  const auto saved = invoke("cpu_selection_save", R"({"cpuSetIds": [256, 257]})");
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.json, R"("无法读取 APPDATA 用户数据目录")");
}

TEST_F(GameCommandsTest, PolicyGetStoresTheDefaultAndSavesNumberRevisions) {
  write_host_file(data_file("game-library.json"), kLibrary);
  const auto missing = invoke("game_policy_get", R"({"gameId": "nope"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, R"("游戏不存在")");
  // The game is looked up before a default policy is stored, so asking for an unknown id leaves no
  // file behind.
  EXPECT_FALSE(host_file_exists(data_file("game-policies/nope.json")));

  // The first read has a side effect: it creates the default policy at revision 1, with 12 of the
  // 16 CPU Sets, and writes it to the game's own file.
  const auto got = invoke("game_policy_get", R"({"gameId": "g1"})");
  ASSERT_TRUE(got.ok) << got.json;
  auto policy = answer_of(got);
  EXPECT_EQ(*policy.find("revision")->as_u64(), 1u);
  EXPECT_EQ(policy.find("cpu_set_ids")->size(), 12u);
  EXPECT_EQ(policy.as_object()->front().key, "schema_version");
  EXPECT_TRUE(host_file_exists(data_file("game-policies/g1.json")));

  const auto generation = services_->games_state.cpu_plan_generation.load();
  // The answer is sent back unchanged, which shows that what `game_policy_get` writes is accepted
  // by `game_policy_save`. The revision goes from 1 to 2 even though nothing was edited.
  const auto saved = invoke("game_policy_save", R"({"policy": )" + got.json + "}");
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(*answer_of(saved).find("revision")->as_u64(), 2u);
  EXPECT_EQ(services_->games_state.cpu_plan_generation.load(), generation + 1);

  struct Refusal {
    const char* key;
    // JSON text that is parsed before use, which is why string values carry their own quotes.
    const char* value;
    std::string message;
  };
  const Refusal refusals[] = {
      // The store refuses inside the fullscreen transaction, which says it withdrew.
      {"cpu_set_ids", "[256]", R"("每游戏策略至少需要 2 个逻辑处理器；全屏优化更改已撤回")"},
      {"process_priority", R"("idle")", R"("进程优先级 包含不支持的值；全屏优化更改已撤回")"},
      {"game_id", R"("nope")", R"("游戏不存在")"},
      {"thread_selection", R"({"analysis_id": "a", "pid": 1, "process_creation_time": "5", "tid": 2,
                              "thread_creation_time": 6, "confirmed_at": 0})",
       R"("线程确认记录已过期或与当前分析不一致，请重新分析并验证")"},
  };
  for (const auto& r : refusals) {
    // Starts again from the saved policy for each row, so one bad value at a time is responsible
    // for the refusal.
    auto edited = answer_of(saved);
    edited.insert(r.key, *json::parse(r.value));
    const auto a = invoke("game_policy_save", R"({"policy": )" + json::write_compact(edited) + "}");
    EXPECT_FALSE(a.ok) << r.key;
    EXPECT_EQ(a.json, r.message) << r.key;
  }
  // Kept out of the table because it needs two keys changed together. The same single id is
  // refused with a different message once the mode is manual.
  auto manual = answer_of(saved);
  manual.insert("core_selection_mode", "manual");
  manual.insert("cpu_set_ids", json::Value::array({256}));
  EXPECT_EQ(invoke("game_policy_save", R"({"policy": )" + json::write_compact(manual) + "}").json,
            R"("手动核心方案至少需要 2 个逻辑处理器；全屏优化更改已撤回")");
  // Five refused saves later, the counter is still one above its start and the stored revision is
  // still 2: a refusal changes neither.
  EXPECT_EQ(services_->games_state.cpu_plan_generation.load(), generation + 1);
  EXPECT_EQ(*answer_of(invoke("game_policy_get", R"({"gameId": "g1"})")).find("revision")->as_u64(), 2u);
}

TEST_F(GameCommandsTest, ArgumentsThatDoNotReadAreTheBridgesRefusal) {
  write_host_file(data_file("game-library.json"), kLibrary);
  const auto missing = invoke("game_policy_save", "{}");
  EXPECT_FALSE(missing.ok);
  // Only the command's and the argument's names are looked for here; the wording around them is
  // left open.
  EXPECT_NE(missing.json.find("game_policy_save"), std::string::npos) << missing.json;
  EXPECT_NE(missing.json.find("policy"), std::string::npos) << missing.json;
  const auto unreadable = invoke("game_policy_save", R"({"policy": [3]})");
  EXPECT_EQ(unreadable.json,
            R"("invalid args `policy` for command `game_policy_save`: invalid length 3, expected struct RuntimePolicy with 19 elements")");
}

TEST_F(GameCommandsTest, AnIdThatIsNotAFileNameWritesNothing) {
  write_host_file(data_file("game-library.json"), kLibrary);
  // This id is in the library, so the lookup succeeds and the refusal has to come from the file
  // name check.
  const auto a = invoke("game_policy_get", R"({"gameId": "../../evil"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("游戏 ID 不是有效的文件名")");
  // From `Brumel/game-policies`, the id `../../evil` would climb two folders and land here. The
  // next check shows that not even the policy folder was made.
  EXPECT_FALSE(host_file_exists(host().appdata_folder() + "/evil.json"));
  EXPECT_FALSE(host_file_exists(data_file("game-policies")));
}

TEST_F(GameCommandsTest, CpuIntelligenceAnswersWithSortedKeys) {
  write_host_file(data_file("game-library.json"), kLibrary);
  const auto status = invoke("cpu_intelligence", R"({"request": "status"})");
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_TRUE(status.json.starts_with(
      R"({"calibration":{"finished_runs":0,"last_error":null,"progress":null,"running":false},"calibration_available":true,)"))
      << status.json;
  EXPECT_NE(status.json.find(R"("history":{"decision_rounds":0,"environment_changed":false,)"), std::string::npos)
      << status.json;
  EXPECT_NE(status.json.find(R"("profile":null)"), std::string::npos) << status.json;
  EXPECT_FALSE(invoke("cpu_intelligence", R"({"request": "measure"})").ok);

  // A request is either a bare string such as `"status"` or an object whose single key names the
  // action.
  const auto calibrated = invoke("cpu_intelligence", R"({"request": {"calibrate": null}})");
  ASSERT_TRUE(calibrated.ok) << calibrated.json;
  const auto profile = answer_of(calibrated);
  EXPECT_EQ(profile.find("cores")->size(), 16u);
  EXPECT_EQ(*profile.find("recommended_candidate_id")->as_string(), "performance");
  EXPECT_TRUE(calibrated.json.starts_with(R"({"calibrated_at":)")) << calibrated.json.substr(0, 80);
  // Status showed a null profile before the calibration; now it must carry this very one,
  // recognised by its time.
  EXPECT_EQ(*answer_of(invoke("cpu_intelligence", R"({"request": "status"})")).find("profile")->find("calibrated_at"),
            *profile.find("calibrated_at"));
}

TEST_F(GameCommandsTest, CoreIsolationSavesWholeCoresAndCountsThePlan) {
  EXPECT_EQ(invoke("core_isolation_global_get").json,
            R"({"enabled":false,"physical_cores":2,"preferred_cpu_set_ids":[]})");
  // No calibration has run on this fresh machine, so a recommendation has nothing to rest on and
  // must say so.
  EXPECT_TRUE(invoke("core_isolation_recommend", R"({"physicalCores": 1})").json.find("读取本机核心校准失败") !=
              std::string::npos);
  const auto generation = services_->games_state.cpu_plan_generation.load();
  // 256 and 257 are the two threads of one physical core. Choosing 257 alone would split it, so
  // the save is refused and the counter stays where it was.
  EXPECT_EQ(invoke("core_isolation_global_save", R"({"enabled": true, "physicalCores": 1, "preferredCpuSetIds": [257]})")
                .json,
            R"("核心隔离必须选择完整物理核心（包含 SMT 同胞）")");
  EXPECT_EQ(services_->games_state.cpu_plan_generation.load(), generation);
  // The same core named whole, out of order and with a duplicate, is stored as `[256,257]` and
  // raises the counter by one.
  const auto saved = invoke("core_isolation_global_save",
                          R"({"enabled": true, "physicalCores": 1, "preferredCpuSetIds": [257, 256, 257]})");
  EXPECT_EQ(saved.json, R"({"enabled":true,"physical_cores":1,"preferred_cpu_set_ids":[256,257]})");
  EXPECT_EQ(services_->games_state.cpu_plan_generation.load(), generation + 1);
  EXPECT_EQ(invoke("core_isolation_global_get").json, saved.json);
  // `preferredCpuSetIds` may be left out when isolation is switched off.
  EXPECT_TRUE(invoke("core_isolation_global_save", R"({"enabled": false, "physicalCores": 2})").ok);
}

}  // namespace
}  // namespace kova::testing

namespace kova::testing {
namespace {

// The library commands through the dispatcher: what the page sends and sees.
class GameLibraryCommandsTest : public GameCommandsTest {
 protected:
  // The arguments are pasted into JSON without escaping, so callers double the backslashes:
  // `C:\\\\Games` in C++ is `C:\\Games` in the request and `C:\Games` once parsed. `put` takes the
  // plain path instead.
  std::string add(const std::string& name, const std::string& path) {
    return R"({"req": {"name": ")" + name + R"(", "exe_path": ")" + path + R"("}})";
  }
  std::string library() { return read_host_file(data_file("game-library.json")); }
  void put(const std::string& machine_path) {
    write_host_file(host().host_file(machine_path), "MZ");
  }
};

TEST_F(GameLibraryCommandsTest, AddingChecksThePathTheNameAndThePolicy) {
  put("C:\\Games\\Game.BAT");
  put("C:\\Games\\Game.EXE");
  // The host's folders under the machine's root tell case apart; Windows would not.
  put("c:\\games\\game.EXE");
  // A folder named like a program: it exists, but must be refused as if the file were missing.
  std::filesystem::create_directories(host().root() + "/Games/Folder.exe");
  struct Case {
    std::string name;
    std::string path;
    std::string message;  // empty: added
  };
  // The rows share one library and their order matters: the last is a duplicate only because the
  // row before it added the same path in another case. That row also shows that `.EXE` passes the
  // extension check.
  const Case cases[] = {
      {"Game", "C:\\\\Games\\\\missing.exe", R"("游戏可执行文件不存在")"},
      {"Game", "C:\\\\Games\\\\Folder.exe", R"("游戏可执行文件不存在")"},
      {"Game", "C:\\\\Games\\\\Game.BAT", R"("只允许添加 .exe 游戏文件")"},
      {"Game", "C:\\\\Games\\\\Game.EXE", ""},
      {"Again", "c:\\\\games\\\\game.EXE", R"("该游戏已在库中")"},
  };
  for (const auto& c : cases) {
    const auto a = invoke("game_add", add(c.name, c.path));
    if (!c.message.empty()) {
      EXPECT_FALSE(a.ok) << c.path;
      EXPECT_EQ(a.json, c.message) << c.path;
      continue;
    }
    ASSERT_TRUE(a.ok) << a.json;
    const auto item = answer_of(a);
    EXPECT_EQ(*item.find("process_name")->as_string(), "Game");
    EXPECT_EQ(item.find("enable_prelaunch")->as_bool(), false);
    EXPECT_TRUE(item.find("icon_data_url")->as_string()->starts_with("data:image/png;base64,"));
    const std::string id(*item.find("id")->as_string());
    const auto policy = answer_of(invoke("game_policy_get", R"({"gameId": ")" + id + R"("})"));
    EXPECT_EQ(*policy.find("revision")->as_u64(), 1u);
  }

  const std::string before = library();
  put("C:\\Games\\Blank.exe");
  const auto blank = invoke("game_add", add("   ", "C:\\\\Games\\\\Blank.exe"));
  EXPECT_FALSE(blank.ok);
  // Only the two ends of the message are compared, and the library text must be unchanged: a name
  // of spaces counts as empty.
  EXPECT_TRUE(blank.json.starts_with(R"("游戏 )") && blank.json.ends_with(R"( 的名称或进程名为空")")) << blank.json;
  EXPECT_EQ(library(), before);

  // The policy's save is the second replace of the call: the game is taken out again.
  put("C:\\Games\\Second.exe");
  faults().fail_next("SetFileInformationByHandle", platform::win32::kDiskFull, 1);
  const auto no_policy = invoke("game_add", add("Second", "C:\\\\Games\\\\Second.exe"));
  EXPECT_FALSE(no_policy.ok);
  EXPECT_TRUE(no_policy.json.starts_with(R"("创建游戏策略失败: )")) << no_policy.json;
  // Taking the entry out again must itself have worked, so the answer may not mention a failed
  // withdrawal.
  EXPECT_EQ(no_policy.json.find("游戏库条目撤回失败"), std::string::npos) << no_policy.json;
  EXPECT_EQ(library().find("Second"), std::string::npos);
}

TEST_F(GameLibraryCommandsTest, TheListShowsIconsRunningStateAndTheLivePriority) {
  write_host_file(data_file("game-library.json"), kLibrary);
  // The library holds `one` and the process is `ONE.exe`; they must match despite the case and the
  // extension.
  machine().start_process({.exe_name = "ONE.exe", .image_path = "C:\\Games\\one.exe"});
  const auto listed = answer_of(invoke("game_list"));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed.at(0)->find("is_running")->as_bool(), true);
  EXPECT_EQ(listed.at(1)->find("is_running")->as_bool(), false);
  EXPECT_EQ(listed.at(0)->as_object()->back().key, "is_running");
  const auto calls = host().shell_icons().file_icon_calls();
  (void)invoke("game_list");
  EXPECT_EQ(host().shell_icons().file_icon_calls(), calls) << "icons are read once per path";

  ASSERT_TRUE(invoke("game_update", R"({"id": "g1", "enablePrelaunch": true})").ok);
  EXPECT_EQ(answer_of(invoke("game_list")).at(0)->find("enable_prelaunch")->as_bool(), true);
  // A snapshot that cannot be looked for: that game's state is unknown, with the
  // reason, and the list still answers; the other game is as it is.
  bool shown_unknown = false;
  // How many attribute lookups come before this game's snapshot is not fixed here, so the fault
  // moves one call further each round until it hits that one.
  for (int skip = 0; skip < 8 && !shown_unknown; ++skip) {
    faults().fail_next("GetFileAttributesExW", platform::win32::kAccessDenied, skip);
    const auto a = invoke("game_list");
    // Drops a fault that did not fire, so it cannot reach into the next round.
    faults().clear();
    // An earlier lookup may fail the whole list, but never with a message about the snapshot.
    if (!a.ok) {
      EXPECT_EQ(a.json.find("IFEO"), std::string::npos) << "one snapshot failed the whole list: " << a.json;
      continue;
    }
    const auto listed = answer_of(a);
    if (!listed.at(0)->find("enable_prelaunch")->is_null()) continue;
    shown_unknown = true;
    EXPECT_EQ(*listed.at(0)->find("prelaunch_error")->as_string(),
              "读取 IFEO 快照失败: " + platform::os_error_text(platform::sys_error(platform::win32::kAccessDenied)));
    EXPECT_EQ(listed.at(1)->find("enable_prelaunch")->as_bool(), false);
    EXPECT_TRUE(listed.at(1)->find("prelaunch_error")->is_null());
  }
  // Without this the loop could end having never hit the snapshot, and its checks would have
  // proved nothing.
  EXPECT_TRUE(shown_unknown);
  EXPECT_EQ(invoke("game_update", R"({"id": "nope", "enablePrelaunch": true})").json, R"("游戏不存在")");
  ASSERT_TRUE(invoke("game_update", R"({"id": "g1", "enablePrelaunch": false})").ok);
  EXPECT_EQ(answer_of(invoke("game_list")).at(0)->find("enable_prelaunch")->as_bool(), false);
  EXPECT_NE(library().find(R"("enable_prelaunch": false)"), std::string::npos);

  // Detection wants the full file name: `one` finds nothing, while `one.EXE` matches the running
  // `ONE.exe` regardless of case.
  EXPECT_EQ(invoke("game_detect_process", R"({"processName": "one"})").json, "false");
  EXPECT_EQ(invoke("game_detect_process", R"({"processName": "one.EXE"})").json, "true");
}

TEST_F(GameLibraryCommandsTest, RemovingUndoesTheSystemsChangesBeforeTheEntryGoes) {
  write_host_file(data_file("game-library.json"), kLibrary);
  // Reading the policy creates its file, so the removal below has one to keep and later to delete.
  ASSERT_TRUE(invoke("game_policy_get", R"({"gameId": "g1"})").ok);
  const std::string unchanged = library();
  EXPECT_EQ(invoke("game_remove", R"({"id": "nope"})").json, R"("游戏不存在")");
  EXPECT_EQ(library(), unchanged);

  // A rollback that cannot be written keeps the game, its policy and its snapshot.
  ASSERT_TRUE(invoke("game_update", R"({"id": "g1", "enablePrelaunch": true})").ok);
  // Fails the registry change that undoes prelaunch. Entry, policy and snapshot must all survive,
  // since the snapshot is still needed to undo it later.
  faults().fail_next("RegDeleteValueW", platform::win32::kAccessDenied);
  const auto refused = invoke("game_remove", R"({"id": "g1"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.json.starts_with(R"("RegDeleteValueW failed for: )")) << refused.json;
  EXPECT_NE(library().find(R"("g1")"), std::string::npos);
  EXPECT_TRUE(host_file_exists(data_file("game-policies/g1.json")));
  EXPECT_TRUE(host_file_exists(data_file("game-snapshots/g1.json")));

  // The fault is used up, so the same request now goes through and takes the entry, the policy and
  // the snapshot with it.
  ASSERT_TRUE(invoke("game_remove", R"({"id": "g1"})").ok);
  EXPECT_EQ(library().find(R"("g1")"), std::string::npos);
  EXPECT_FALSE(host_file_exists(data_file("game-policies/g1.json")));
  EXPECT_FALSE(host_file_exists(data_file("game-snapshots/g1.json")));
}

}  // namespace
}  // namespace kova::testing
