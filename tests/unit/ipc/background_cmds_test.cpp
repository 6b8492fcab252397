// The background rule commands through the dispatcher: the list the page shows, the
// save's normalisation and refusals, the legacy list's migration and the history reset.
#include <gtest/gtest.h>

#include <string>

#include "support/command_fixture.h"

namespace kova::testing {
namespace {

// Sends background commands through the dispatcher and checks both the JSON answer and the
// documents left in the data folder. Each test starts with a library of one game, puts processes
// on the simulated machine with run() and stores rules with save(). What the list shows is a merge
// of running processes, saved rules and the legacy list, so the tests arrange these sources before
// asking for it. Every successful save raises the revision by one, which is how later answers show
// that a save took place.
constexpr const char* kOneGameLibrary =
    R"({"schema_version": 1, "games": [{"id": "g1", "name": "One", "exe_path": "C:\\Games\\one.exe",
        "process_name": "one", "enable_prelaunch": false}]})";

class BackgroundCommandsTest : public CommandTableTest {
 protected:
  void SetUp() override {
    CommandTableTest::SetUp();
    write_host_file(data_file("game-library.json"), kOneGameLibrary);
  }
  std::string data_file(const std::string& name) {
    return host().appdata_folder() + "/Brumel/" + name;
  }
  // A pid of 0 means the machine chooses one. The image path lies under C:\Tools, so a process
  // named like the library's game still differs from it in full path.
  std::uint32_t run(const std::string& name, std::uint32_t pid = 0) {
    platform::sim::SimProcess p;
    p.exe_name = name;
    p.image_path = "C:\\Tools\\" + name;
    return pid == 0 ? machine().start_process(std::move(p))
                    : machine().start_process_with_pid(pid, std::move(p));
  }
  // The rules are pasted into the body as they are, so they must already be JSON text.
  RecordingReply::Answer save(const std::string& rules, bool automatic = true) {
    return invoke("background_selection_save", std::string(R"({"autoManageEnabled": )") +
                                                   (automatic ? "true" : "false") +
                                                   R"(, "rules": )" + rules + "}");
  }
};

TEST_F(BackgroundCommandsTest, ListShowsEachManageableNameOnceInByteOrder) {
  run("zeta.exe");
  run("Zeta.exe");
  run("alpha.exe");
  run("one.exe");      // the library's game
  run("svchost.exe");  // never managed
  // The name is an ordinary one, so its absence from the list below is due to the pid of 4.
  run("early.exe", 4);
  // Gives the list a name that is not running, expected with 0 instances, and brings the revision
  // to the 1 in the prefix below.
  ASSERT_TRUE(save(R"([{"process_name": "gone.exe", "action": "excluded"}])").ok);

  const auto listed = invoke("background_list");
  ASSERT_TRUE(listed.ok) << listed.json;
  const std::string prefix =
      R"({"schema_version":1,"revision":1,"auto_manage_enabled":true,"migration_pending":false,)";
  ASSERT_TRUE(listed.json.starts_with(prefix)) << listed.json;
  EXPECT_NE(
      listed.json.find(
          R"({"process_name":"gone.exe","running_instances":0,"action":"excluded","legacy_selected":false})"),
      std::string::npos)
      << listed.json;
  EXPECT_NE(
      listed.json.find(
          R"({"process_name":"zeta.exe","running_instances":2,"action":"default","legacy_selected":false})"),
      std::string::npos)
      << listed.json;
  // The quotes are part of the search: a bare one.exe would be found inside gone.exe, which is in
  // the list.
  for (const char* absent : {"\"one.exe\"", "\"svchost.exe\"", "\"early.exe\""})
    EXPECT_EQ(listed.json.find(absent), std::string::npos) << absent;
  // A missing alpha.exe fails here too, since find() then gives npos, the largest value, which is
  // not less than anything.
  EXPECT_LT(listed.json.find("\"alpha.exe\""), listed.json.find("\"gone.exe\""));
  EXPECT_LT(listed.json.find("\"gone.exe\""), listed.json.find("\"zeta.exe\""));
}

// A snapshot that cannot be taken is no machine without processes: the list says so.
TEST_F(BackgroundCommandsTest, AListWhoseProcessSnapshotFailedSaysSo) {
  run("zeta.exe");
  // The fault hits one call only, so the second list in this test shows that a failed snapshot
  // leaves nothing behind.
  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kAccessDenied);
  const auto failed = invoke("background_list");
  EXPECT_FALSE(failed.ok) << failed.json;
  EXPECT_NE(failed.json.find("读取进程列表失败: "), std::string::npos) << failed.json;
  const auto listed = invoke("background_list");
  ASSERT_TRUE(listed.ok) << listed.json;
  EXPECT_NE(listed.json.find("\"zeta.exe\""), std::string::npos) << listed.json;
}

TEST_F(BackgroundCommandsTest, SaveStoresNormalisedSortedRules) {
  // Rules may come as objects or as pairs of name and action, even mixed in one list. "
  // Spotify.EXE " is trimmed and lowered to spotify.exe, and sorting then puts it before zoom.exe
  // although it was sent second.
  const auto saved = save(
      R"([{"process_name": "zoom.exe", "action": "excluded"}, [" Spotify.EXE ", "isolate_only"]])");
  ASSERT_TRUE(saved.ok) << saved.json;
  // The prefix stops at saved_at because the time after it is not fixed by this test.
  EXPECT_TRUE(saved.json.starts_with(
      R"({"schema_version":1,"revision":1,"auto_manage_enabled":true,"rules":[{"process_name":"spotify.exe","action":"isolate_only"},{"process_name":"zoom.exe","action":"excluded"}],"saved_at":)"))
      << saved.json;
  EXPECT_NE(
      read_host_file(data_file("background-rules.json")).find("\"process_name\": \"spotify.exe\""),
      std::string::npos);
  // An empty list is a valid save and still counts: the revision goes from 1 to 2.
  EXPECT_TRUE(save("[]").json.starts_with(R"({"schema_version":1,"revision":2,)"));
}

TEST_F(BackgroundCommandsTest, RefusedSavesWriteNothing) {
  struct Case {
    std::string body;
    std::string message;
  };
  // An empty message marks a body that fails as an argument error, for which only the command's
  // name is looked for in the answer. The other texts quote the process name after normalisation,
  // so One.exe is reported as one.exe, but the action as it was sent. Duplicates are also found
  // after normalisation: "Discord.exe" and " discord.EXE" are the same name.
  const Case cases[] = {
      {R"({"autoManageEnabled": true, "rules": [["svchost.exe", "excluded"]]})",
       "不允许管理系统、反作弊或游戏进程: svchost.exe"},
      {R"({"autoManageEnabled": true, "rules": [["One.exe", "isolate_only"]]})",
       "不允许管理系统、反作弊或游戏进程: one.exe"},
      {R"({"autoManageEnabled": true, "rules": [["Discord.exe", "excluded"], [" discord.EXE", "isolate_only"]]})",
       "后台规则包含重复进程名: discord.exe"},
      {R"({"autoManageEnabled": true, "rules": [["discord.exe", "Excluded"]]})",
       "不支持的后台规则动作: Excluded"},
      {R"({"autoManageEnabled": true, "rules": {"process_name": "discord.exe"}})", ""},
      {R"({"rules": []})", ""},
  };
  for (const Case& c : cases) {
    const auto answer = invoke("background_selection_save", c.body);
    EXPECT_FALSE(answer.ok) << c.body;
    if (!c.message.empty()) {
      // A refusal is a JSON string, hence the added quotes. This plain wrapping works only while a
      // message holds nothing that JSON would escape.
      EXPECT_EQ(answer.json, "\"" + c.message + "\"") << c.body;
    } else {
      EXPECT_NE(answer.json.find("background_selection_save"), std::string::npos) << answer.json;
    }
  }
  // Checked once after the loop, because a write by any one of the cases would have left the file
  // there.
  EXPECT_FALSE(host_file_exists(data_file("background-rules.json")));
}

TEST_F(BackgroundCommandsTest, TheFirstSaveArchivesTheLegacyList) {
  run("chatter.exe");
  write_host_file(data_file("background-processes.json"),
                  R"({"process_names": ["Chatter.exe", " ", "svchost.exe"], "saved_at": 7})");
  const auto legacy = invoke("background_list");
  // Revision 0 with migration_pending set is the state before any rules are saved, when the
  // choices still come from the legacy list.
  EXPECT_TRUE(legacy.json.starts_with(
      R"({"schema_version":1,"revision":0,"auto_manage_enabled":true,"migration_pending":true,)"))
      << legacy.json;
  EXPECT_NE(
      legacy.json.find(
          R"({"process_name":"chatter.exe","running_instances":1,"action":"isolate_only","legacy_selected":true})"),
      std::string::npos)
      << legacy.json;
  EXPECT_NE(
      legacy.json.find(
          R"({"process_name":"svchost.exe","running_instances":0,"action":"isolate_only","legacy_selected":true})"),
      std::string::npos)
      << "an old choice the rules no longer allow is shown, never counted";

  // Saves with automatic management off, so the final prefix shows a stored false and not the true
  // that was answered before any save.
  ASSERT_TRUE(save(R"([["chatter.exe", "isolate_only"]])", false).ok);
  EXPECT_FALSE(host_file_exists(data_file("background-processes.json")));
  EXPECT_TRUE(host_file_exists(data_file("background-processes.json.migrated.bak")));
  EXPECT_TRUE(
      invoke("background_list")
          .json.starts_with(
              R"({"schema_version":1,"revision":1,"auto_manage_enabled":false,"migration_pending":false,)"));
}

TEST_F(BackgroundCommandsTest, ABrokenRulesDocumentKeepsRefusingSaves) {
  // This is well-formed JSON that lacks the rules and the other saved members, so it is the
  // content that gets refused, not the syntax.
  write_host_file(data_file("background-rules.json"), R"({"schema_version": 1, "revision": 1})");
  const auto listed = invoke("background_list");
  EXPECT_FALSE(listed.ok);
  EXPECT_TRUE(listed.json.starts_with("\"后台规则 JSON 无法解析: ")) << listed.json;
  EXPECT_EQ(save("[]").json, listed.json) << "a hand-written document is never silently replaced";
}

TEST_F(BackgroundCommandsTest, HistoryClearAnswersZeroAndWritesTheDocument) {
  clock_.advance(std::chrono::seconds(5));
  const auto cleared = invoke("background_history_clear");
  ASSERT_TRUE(cleared.ok) << cleared.json;
  EXPECT_EQ(cleared.json, "0");
  const std::string history = read_host_file(data_file("background-history.json"));
  EXPECT_NE(history.find("\"successful_tuning_events\": 0"), std::string::npos) << history;
  // The expected time is read after the command has answered, so this comparison needs the test
  // clock to stand still in between.
  EXPECT_NE(history.find("\"updated_unix_ms\": " + std::to_string(clock_.unix_ms_or_zero())),
            std::string::npos)
      << history;
}

}  // namespace
}  // namespace kova::testing
