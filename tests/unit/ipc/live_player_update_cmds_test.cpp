// The component update check through the command table, on the machine's own network:
// its answer is the status for every outcome of the check.
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "json/json.h"
#include "platform/shell/shell_core.h"
#include "support/recording_reply.h"
#include "support/sim_test.h"
#include "update/live_player_update.h"

namespace kova::ipc {
namespace {

using testing::RecordingReply;

class LivePlayerUpdateCmdsTest : public testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    process_ = std::make_unique<app::ProcessServices>(platform());
    dispatcher_ = std::make_unique<app::Dispatcher>(app::command_table(*process_), platform().pool);
    core_ = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{}, platform::shell::AppConfig{},
                                                         platform::shell::Hooks{}, states_);
  }
  void TearDown() override {
    if (state_) state_->verified_package.reset();
    SimTest::TearDown();
  }
  RecordingReply::Answer call(const std::string& name) {
    auto reply = std::make_shared<RecordingReply>();
    auto c = testing::json_call(name, "{}", reply);
    if (!dispatcher_->invoke_handler(*core_, c)) return {false, "absent"};
    return reply->wait().value_or(RecordingReply::Answer{false, "no answer"});
  }

  platform::shell::StateRegistry states_;
  std::unique_ptr<app::ProcessServices> process_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
  std::shared_ptr<platform::shell::ShellCore> core_;
  std::shared_ptr<update::LivePlayerUpdateState> state_;
};

TEST_F(LivePlayerUpdateCmdsTest, AnUnreachableSiteIsTheStatusNotAFailure) {
  auto unmanaged = call("live_player_update_check");
  EXPECT_FALSE(unmanaged.ok);
  state_ = std::make_shared<update::LivePlayerUpdateState>();
  states_.manage(state_, "kova::update::LivePlayerUpdateState");
  auto answer = call("live_player_update_check");
  ASSERT_TRUE(answer.ok) << answer.json;
  auto status = json::parse(answer.json);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status->find("phase")->as_string(), "error");
  EXPECT_EQ(*status->find("errorCode")->as_string(), "network_connect_failed") << answer.json;
  EXPECT_TRUE(status->find("message")->as_string()->starts_with("组件更新清单读取失败 [network_connect_failed]："));
  EXPECT_EQ(state_->status.phase, "error");
}

TEST_F(LivePlayerUpdateCmdsTest, ACheckWhileATaskRunsFails) {
  state_ = std::make_shared<update::LivePlayerUpdateState>();
  state_->status.phase = "downloading";
  states_.manage(state_, "kova::update::LivePlayerUpdateState");
  auto answer = call("live_player_update_check");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, json::write_compact(json::Value("组件更新任务正在进行。")));
  EXPECT_EQ(state_->status.phase, "downloading");
}

}  // namespace
}  // namespace kova::ipc
