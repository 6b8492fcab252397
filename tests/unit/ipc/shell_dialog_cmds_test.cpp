// The page's dialog and file-manager calls through the dispatcher, answered by the
// simulated desktop's dialogs.
#include "ipc/shell_dialog_cmds.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/shell/shell_core.h"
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
    dispatcher_ = std::make_unique<app::Dispatcher>(ipc::shell_dialog_commands(host().dialogs()), platform().pool);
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

  platform::shell::StateRegistry states_;
  std::shared_ptr<platform::shell::ShellCore> core_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

TEST_F(ShellDialogCommandsTest, AFolderDialogAnswersTheChoiceOrNullWhenCancelled) {
  const std::string exports = documents() + "/exports";
  ASSERT_TRUE(platform().files.create_directory(exports));
  const std::string options =
      R"({"options": {"directory": true, "multiple": false, "title": "选择目录", "defaultPath": ")" + exports + R"("}})";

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
       json::write_compact(json::Value(documents() + "/plan.json"))},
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

TEST_F(ShellDialogCommandsTest, RevealShowsOnlyWhatIsThere) {
  const std::string folder = documents() + "/exports";
  ASSERT_TRUE(platform().files.create_directory(folder));
  EXPECT_EQ(call("opener.reveal_item_in_dir", R"({"path": ")" + folder + R"("})").json, "null");
  const auto missing = call("opener.reveal_item_in_dir", R"({"path": ")" + folder + R"(/gone"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, "\"系统找不到指定的文件。 (os error 2)\"");
  EXPECT_FALSE(call("opener.reveal_item_in_dir", R"({})").ok);
  EXPECT_EQ(host().dialogs().revealed(), std::vector<std::string>{folder});
}

}  // namespace
}  // namespace kova::testing
