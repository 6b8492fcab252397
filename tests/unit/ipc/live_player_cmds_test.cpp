// The live-player commands through the command table: which requests decode, what
// the launch and the installation check take from the managed states, and the page
// that "runtime-official" opens.
#include <gtest/gtest.h>

#include "account/account_state.h"
#include "app/command_table.h"
#include "app/operation_gate.h"
#include "json/json.h"
#include "platform/shell/shell_core.h"
#include "support/recording_reply.h"
#include "support/sim_test.h"
#include "update/live_player_state.h"
#include "update/live_player_update.h"

namespace kova::ipc {
namespace {

using testing::RecordingReply;

class LivePlayerCmdsTest : public testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    process_ = std::make_unique<app::ProcessServices>(platform());
    dispatcher_ = std::make_unique<app::Dispatcher>(app::command_table(*process_), platform().pool);
    states_.manage(live_player_, "kova::update::LivePlayerState");
    states_.manage(std::make_shared<update::LivePlayerUpdateState>(), "kova::update::LivePlayerUpdateState");
    states_.manage(gate_, "kova::app::OperationGate");
    states_.manage(std::shared_ptr<account::AccountState>(account::new_account_state(platform().random)),
                   "kova::account::AccountState");
    core_ = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{}, platform::shell::AppConfig{},
                                                         platform::shell::Hooks{}, states_);
  }

  RecordingReply::Answer launch(const std::string& request) {
    return invoke("live_player_launch", R"({"request":)" + request + "}");
  }
  RecordingReply::Answer invoke(const std::string& command, const std::string& arguments) {
    auto reply = std::make_shared<RecordingReply>();
    auto c = testing::json_call(command, arguments, reply);
    EXPECT_TRUE(dispatcher_->invoke_handler(*core_, c));
    return reply->wait().value_or(RecordingReply::Answer{false, "no answer"});
  }

  platform::shell::StateRegistry states_;
  std::shared_ptr<update::LivePlayerState> live_player_ = std::make_shared<update::LivePlayerState>();
  std::shared_ptr<app::OperationGate> gate_ = std::make_shared<app::OperationGate>();
  std::unique_ptr<app::ProcessServices> process_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
  std::shared_ptr<platform::shell::ShellCore> core_;
};

TEST_F(LivePlayerCmdsTest, OnlyTheActionsThatIgnoreKeysTakeMoreThanTheirOwn) {
  const std::pair<const char*, bool> requests[] = {
      {R"({"action":"close","extra":1})", true},
      {R"({"action":"mode","embedded":true,"extra":1})", false},
      {R"({"action":"sync","bounds":{"x":0,"y":0,"width":1,"height":1,"depth":1},"visible":true,"selection_revision":0})",
       false},
      {R"({"action":"sync","bounds":{"x":0,"y":0,"width":1,"height":1},"visible":true,"selection_revision":-1})", false},
      {R"({"action":"runtime-official","request":{"x":1}})", false},
      {R"({"action":"start","embedded":true})", false},
      {R"({"action":"open"})", false},
  };
  for (const auto& [request, decodes] : requests) {
    const auto answer = launch(request);
    if (decodes) {
      EXPECT_TRUE(answer.ok) << request << " → " << answer.json;
    } else {
      EXPECT_FALSE(answer.ok) << request;
      EXPECT_TRUE(answer.json.find("invalid args `request` for command `live_player_launch`") != std::string::npos)
          << request << " → " << answer.json;
    }
  }
}

TEST_F(LivePlayerCmdsTest, TheOfficialPageOpensInTheDefaultHandler) {
  const auto answer = launch(R"({"action":"runtime-official","request":{}})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(host().dialogs().opened_urls(),
            std::vector<std::string>{"https://developer.microsoft.com/en-us/microsoft-edge/webview2/"});
  faults().arm_from_text("ShellExecuteW=5");
  const auto failed = launch(R"({"action":"runtime-official","request":{}})");
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.json.starts_with(R"("打开微软 WebView2 官网失败：)")) << failed.json;
}

TEST_F(LivePlayerCmdsTest, AStartWithoutAnAccountServiceOrSessionIsRefused) {
  const auto answer = launch(R"({"action":"start","embedded":true,"bounds":{"x":0,"y":0,"width":1,"height":1}})");
  EXPECT_FALSE(answer.ok);
  // The test build configures the account service; nobody has signed in.
  EXPECT_EQ(answer.json, R"("请先登录账号后使用此功能。")");
  live_player_->stopping = true;
  EXPECT_EQ(launch(R"({"action":"close"})").json, R"("主程序正在退出，不能再打开组件")");
}

TEST_F(LivePlayerCmdsTest, TheInstallationCheckAnswersForAMachineWithoutTheComponent) {
  const auto answer = invoke("live_player_check_installation", "{}");
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto reply = json::parse(answer.json);
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::write_compact(*reply->find("installed")), "false");
  EXPECT_EQ(json::write_compact(*reply->find("runtime")), "null");
}

}  // namespace
}  // namespace kova::ipc
