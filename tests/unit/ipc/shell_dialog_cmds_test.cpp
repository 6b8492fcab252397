// The page's dialog and file-manager calls through the dispatcher, answered by the
// simulated desktop's dialogs.
#include "ipc/shell_dialog_cmds.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/paths.h"
#include "platform/shell/shell_core.h"
#include "storage/atomic_writer.h"
#include "support/recording_reply.h"
#include "support/sim_test.h"

namespace kova::testing {
namespace {

class ShellDialogCommandsTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    core_ = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{}, platform::shell::AppConfig{},
                                                         platform::shell::Hooks{}, states_);
    writer_ = std::make_unique<storage::AtomicWriter>(platform().files, platform().directories, platform().random);
    start_run();
  }
  // A new run of the program: a dispatcher with nothing picked yet.
  void start_run() {
    dispatcher_ = std::make_unique<app::Dispatcher>(ipc::shell_dialog_commands(host().dialogs(), *writer_),
                                                    platform().pool);
  }
  void TearDown() override {
    platform().pool.shutdown();
    dispatcher_.reset();
    SimTest::TearDown();
  }
  RecordingReply::Answer call(const std::string& command, const std::string& body) {
    auto reply = std::make_shared<RecordingReply>();
    auto c = json_call(command, body, reply);
    if (!dispatcher_->invoke_handler(*core_, c)) return {false, "not taken"};
    return reply->wait().value_or(RecordingReply::Answer{false, "no answer"});
  }
  std::string documents() { return *platform().environment.known_folder(platform::KnownFolder::Documents); }
  std::string in_documents(const std::string& name) { return platform::paths::join(documents(), name); }

  platform::shell::StateRegistry states_;
  std::shared_ptr<platform::shell::ShellCore> core_;
  std::unique_ptr<storage::AtomicWriter> writer_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

TEST_F(ShellDialogCommandsTest, AFolderDialogAnswersTheChoiceOrNullWhenCancelled) {
  const std::string exports = in_documents("exports");
  ASSERT_TRUE(platform().files.create_directory(exports));
  const std::string options = R"({"options": {"directory": true, "multiple": false, "title": "选择目录", "defaultPath": )" +
                              json::write_compact(json::Value(exports)) + "}}";

  // Unanswered, the user takes the folder the dialog opened at.
  auto a = call("dialog.open", options);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, json::write_compact(json::Value(exports)));
  host().dialogs().queue_answer(std::nullopt);
  EXPECT_EQ(call("dialog.open", options).json, "null");
  host().dialogs().queue_answer("D:\\Chosen");
  EXPECT_EQ(call("dialog.open", options).json, "\"D:\\\\Chosen\"");

  const auto shown = host().dialogs().shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], (platform::FileDialogRequest{.kind = platform::FileDialogKind::Folder,
                                                   .title = "选择目录",
                                                   .default_path = exports}));
  // A start folder that is not there opens the documents folder.
  EXPECT_EQ(call("dialog.open", R"({"options": {"directory": true, "defaultPath": "/nowhere"}})").json,
            json::write_compact(json::Value(documents())));
}

TEST_F(ShellDialogCommandsTest, FileDialogsAndRefusals) {
  const struct {
    const char* command;
    const char* body;
    bool ok;
    std::string answer;
  } cases[] = {
      // Nothing to accept in an open-file dialog nobody answers.
      {"dialog.open", R"({"options": {"filters": [{"name": "JSON", "extensions": ["json"]}]}})", true, "null"},
      {"dialog.open", R"({})", true, "null"},
      {"dialog.save", R"({"options": {"defaultPath": "plan.json"}})", true,
       json::write_compact(json::Value(in_documents("plan.json")))},
      {"dialog.save", R"({"options": {}})", true, "null"},
      {"dialog.open", R"({"options": {"directory": true, "multiple": true}})", false, "\"对话框不支持多选\""},
      {"dialog.open", R"({"options": {"directory": "yes"}})", false, ""},
  };
  for (const auto& c : cases) {
    const auto a = call(c.command, c.body);
    EXPECT_EQ(a.ok, c.ok) << c.body << " -> " << a.json;
    if (!c.answer.empty()) {
      EXPECT_EQ(a.json, c.answer) << c.body;
    }
  }
  // The filters reach the dialog as given.
  EXPECT_EQ(host().dialogs().shown()[0].filters, (std::vector<platform::FileDialogFilter>{{"JSON", {"json"}}}));

  faults().fail_next("IFileDialog::Show", platform::win32::kAccessDenied);
  const auto failed = call("dialog.open", R"({"options": {"directory": true}})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, "\"无法打开对话框: 拒绝访问。 (0x80070005)\"");
}

std::string reveal_body(const std::string& path) {
  return json::write_compact(json::Value::object({{"path", path}}));
}

TEST_F(ShellDialogCommandsTest, RevealShowsOnlyWhatIsThere) {
  const std::string folder = in_documents("exports");
  ASSERT_TRUE(platform().files.create_directory(folder));
  EXPECT_EQ(call("opener.reveal_item_in_dir", reveal_body(folder)).json, "null");
  const auto missing = call("opener.reveal_item_in_dir", reveal_body(platform::paths::join(folder, "gone")));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, "\"系统找不到指定的文件。 (os error 2)\"");
  EXPECT_FALSE(call("opener.reveal_item_in_dir", R"({})").ok);
  EXPECT_EQ(host().dialogs().revealed(), std::vector<std::string>{folder});
}

// Nobody can pick a place the machine does not have: the simulated user saves in the
// suggested folder only when it is a folder on one of the machine's drives (named as
// the machine names it), else in the documents folder, and no host file outside the
// machine is shown or told apart from a missing one.
TEST_F(ShellDialogCommandsTest, TheSimulatedUserPicksOnlyPlacesOnTheMachine) {
  const std::string exports = in_documents("exports");
  ASSERT_TRUE(platform().files.create_directory(exports));
  control_machine(R"({"op":"volume","letter":"D","free_bytes":1000000})");
  ASSERT_TRUE(platform().files.create_directory("D:\\Plans"));
  // A folder of the machine that is a link to a host folder outside it.
  make_host_symlink("/tmp", host().host_file(in_documents("linked")));
  const std::string in_exports = platform::paths::join(exports, "a.json");
  const std::string in_docs = in_documents("a.json");
  struct Case {
    std::string suggested;
    std::string picked;
  };
  const Case saves[] = {
      {in_exports, in_exports},
      {"c:/Users/Player/Documents/exports/../exports/a.json", in_exports},
      {host().host_file(exports) + "/a.json", in_exports},
      {"C:\\..\\..\\tmp\\a.json", in_docs},
      {"/tmp/a.json", in_docs},
      {host().root() + "/../a.json", in_docs},
      {in_documents("linked\\a.json"), in_docs},
      {"D:\\Plans\\a.json", "D:\\Plans\\a.json"},
      {"d:/plans/../Plans/a.json", "D:\\Plans\\a.json"},
      {"D:\\exports\\a.json", in_docs},
      {"E:\\Plans\\a.json", in_docs},
      {"\\\\server\\share\\a.json", in_docs},
      {"\\\\?\\C:\\Users\\Player/Documents\\exports\\a.json", in_docs},
  };
  for (const Case& c : saves) {
    const auto options = json::Value::object({{"options", json::Value::object({{"defaultPath", c.suggested}})}});
    EXPECT_EQ(call("dialog.save", json::write_compact(options)).json, json::write_compact(json::Value(c.picked)))
        << c.suggested;
  }
  const Case folders[] = {
      {"C:\\..\\Users\\Player\\Documents\\exports", exports},
      {"/tmp", documents()},
      {"d:\\plans", "D:\\Plans"},
      {in_documents("linked"), documents()},
      {"\\\\?\\C:\\Users/Player", documents()},
  };
  for (const Case& c : folders) {
    const auto options = json::Value::object(
        {{"options", json::Value::object({{"directory", true}, {"defaultPath", c.suggested}})}});
    EXPECT_EQ(call("dialog.open", json::write_compact(options)).json, json::write_compact(json::Value(c.picked)))
        << c.suggested;
  }
  // A host file that exists outside the machine is as missing as one that does not.
  for (const char* outside :
       {"/etc/passwd", "/etc/no-such-file", "C:\\..\\..\\etc\\passwd", "\\\\?\\C:\\Users/Player"}) {
    EXPECT_EQ(call("opener.reveal_item_in_dir", reveal_body(outside)).json,
              "\"系统找不到指定的文件。 (os error 2)\"")
        << outside;
  }
  EXPECT_TRUE(host().dialogs().revealed().empty());
}

std::string write_body(const std::string& path, const std::string& contents) {
  return json::write_compact(json::Value::object({{"path", path}, {"contents", contents}}));
}

TEST_F(ShellDialogCommandsTest, ATextFileIsWrittenOnlyWhereTheSaveDialogPointedInThisRun) {
  const std::string chosen = in_documents("plan.brumel-power.json");
  const std::string elsewhere = in_documents("other.json");
  ASSERT_TRUE(platform().files.write_whole(elsewhere, std::string_view("old")));

  // Before any dialog, and for a file the user only opened, nothing is written.
  EXPECT_EQ(call("fs.write_text_file", write_body(chosen, "{}")).json,
            json::write_compact(json::Value("forbidden path: " + chosen)));
  host().dialogs().queue_answer(elsewhere);
  EXPECT_EQ(call("dialog.open", R"({"options": {}})").json, json::write_compact(json::Value(elsewhere)));
  EXPECT_FALSE(call("fs.write_text_file", write_body(elsewhere, "new")).ok);
  EXPECT_EQ(*platform().files.read_file(elsewhere), "old");
  // A cancelled save picks nothing.
  host().dialogs().queue_answer(std::nullopt);
  EXPECT_EQ(call("dialog.save", R"({"options": {"defaultPath": "plan.brumel-power.json"}})").json, "null");
  EXPECT_FALSE(call("fs.write_text_file", write_body(chosen, "{}")).ok);

  // The path the save dialog returned takes the text, and takes it again.
  ASSERT_EQ(call("dialog.save", R"({"options": {"defaultPath": "plan.brumel-power.json"}})").json,
            json::write_compact(json::Value(chosen)));
  const std::string text = "{\n  \"name\": \"游戏\"\n}";
  EXPECT_EQ(call("fs.write_text_file", write_body(chosen, text)).json, "null");
  EXPECT_EQ(*platform().files.read_file(chosen), text);
  EXPECT_EQ(call("fs.write_text_file", write_body(chosen, "second")).json, "null");
  EXPECT_EQ(*platform().files.read_file(chosen), "second");
  // Another spelling of the folder is another path.
  EXPECT_FALSE(call("fs.write_text_file", write_body(in_documents(".\\plan.brumel-power.json"), "x")).ok);
  // Inputs the command cannot take.
  const std::string chosen_json = json::write_compact(json::Value(chosen));
  EXPECT_FALSE(call("fs.write_text_file", R"({"path": )" + chosen_json + "}").ok);
  EXPECT_FALSE(call("fs.write_text_file", R"({"path": )" + chosen_json + R"(, "contents": 5})").ok);
  EXPECT_EQ(*platform().files.read_file(chosen), "second");

  // The next run has picked nothing.
  start_run();
  EXPECT_EQ(call("fs.write_text_file", write_body(chosen, "later")).json,
            json::write_compact(json::Value("forbidden path: " + chosen)));
  EXPECT_EQ(*platform().files.read_file(chosen), "second");
}

TEST_F(ShellDialogCommandsTest, AFailedWriteLeavesTheFileAsItWas) {
  const std::string chosen = in_documents("plan.xml");
  ASSERT_TRUE(platform().files.write_whole(chosen, std::string_view("<old/>")));
  host().dialogs().queue_answer(chosen);
  ASSERT_TRUE(call("dialog.save", R"({"options": {}})").ok);
  faults().fail_next("SetFileInformationByHandle", platform::win32::kAccessDenied);
  const auto failed = call("fs.write_text_file", write_body(chosen, "<new/>"));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(*platform().files.read_file(chosen), "<old/>");
}

}  // namespace
}  // namespace kova::testing
