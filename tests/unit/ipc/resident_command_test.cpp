// "resident_status" through the dispatcher: the monitor's latest status, or its
// initial one before the first tick.
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "games/resident/resident_state.h"
#include "ipc/resident_cmds.h"
#include "platform/shell/shell_core.h"
#include "support/recording_reply.h"
#include "support/sim_test.h"

namespace kova::testing {
namespace {

class ResidentCommandTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    core_ = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{}, platform::shell::AppConfig{},
                                                         platform::shell::Hooks{}, states_);
    dispatcher_ = std::make_unique<app::Dispatcher>(ipc::resident_commands(), platform().pool);
  }
  void TearDown() override {
    dispatcher_.reset();
    core_.reset();
    SimTest::TearDown();
  }
  RecordingReply::Answer call() {
    auto reply = std::make_shared<RecordingReply>();
    auto c = json_call("resident_status", "{}", reply);
    if (!dispatcher_->invoke_handler(*core_, c)) return {false, "not taken"};
    return reply->wait().value_or(RecordingReply::Answer{false, "no answer"});
  }

  platform::shell::StateRegistry states_;
  std::shared_ptr<platform::shell::ShellCore> core_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

TEST_F(ResidentCommandTest, BeforeAnyTickTheInitialStatusThenTheLatestOne) {
  EXPECT_FALSE(call().ok) << "no resident state registered";
  auto resident = std::make_shared<games::resident::ResidentState>();
  states_.manage(resident, "kova::games::resident::ResidentState");

  const auto initial = call();
  ASSERT_TRUE(initial.ok) << initial.json;
  auto value = json::parse(initial.json);
  ASSERT_TRUE(value);
  std::vector<std::string> keys;
  for (const auto& m : *value->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"monitoring", "running_games", "last_scan_unix_ms", "scan_interval_ms",
                                            "last_tick_duration_ms", "background", "governor_shadow", "library_error",
                                            "session_error", "scan_error", "release_error", "process_lasso",
                                            "worker_cpu"}));
  EXPECT_EQ(*value->find("monitoring"), json::Value(false));
  EXPECT_EQ(*value->find("scan_interval_ms"), json::Value(2000u));
  EXPECT_EQ(*value->find("governor_shadow")->find("phase"), json::Value("idle"));
  EXPECT_EQ(*value->find("governor_shadow")->find("auto_hot_frames_required"), json::Value(5u));
  EXPECT_TRUE(value->find("library_error")->is_null() && value->find("session_error")->is_null());

  auto status = resident->status();
  status.monitoring = true;
  status.running_games.emplace_back().name = "Alpha";
  status.game_process_ids = {4100};
  (void)resident->replace_status(status);
  const auto latest = call();
  EXPECT_NE(latest.json.find(R"("monitoring":true,"running_games":[{"id":"","name":"Alpha")"), std::string::npos)
      << latest.json;
  EXPECT_EQ(latest.json.find("game_process_ids"), std::string::npos);
}

}  // namespace
}  // namespace kova::testing
