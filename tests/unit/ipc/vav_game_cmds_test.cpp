// The Vav game validation rows through the command table: the start-up gate of finish
// and abort, reset and status without it, and the retired start and capture rows that
// still read their inputs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/command_inputs.h"
#include "app/startup_recovery.h"
#include "ipc/vav_game_cmds.h"
#include "json/json.h"
#include "measure/presentmon/presentmon_sample_state.h"
#include "support/command_fixture.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_vav_game_session/validation_state.h"
#include "tuning/paused_message.h"

namespace kova::ipc {
namespace {

using tuning::vav::IntelVavGameValidationState;

std::string text(const std::string& s) { return json::write_compact(json::Value(s)); }

class VavGameCommandsTest : public testing::CommandTableTest {
 protected:
  void SetUp() override {
    CommandTableTest::SetUp();
    states_.manage(state_, "IntelVavGameValidationState");
    states_.manage(startup_, "StartupRecoveryState");
  }
  std::string rounds_path() {
    return *tuning::hardware_tuning_file_path(platform().environment, "intel-vav-game-validation.json");
  }

  std::shared_ptr<IntelVavGameValidationState> state_ = std::make_shared<IntelVavGameValidationState>();
  std::shared_ptr<app::StartupRecoveryState> startup_ = std::make_shared<app::StartupRecoveryState>();
};

TEST_F(VavGameCommandsTest, FinishAndAbortAnswerOnlyAfterAPassedRecovery) {
  // A round in progress that the gate must leave alone.
  tuning::vav::ActiveGameRound round;
  round.game_id = "valorant";
  state_->hold()->active_round = round;
  for (const std::uint8_t status : {0, 2}) {
    SCOPED_TRACE(static_cast<int>(status));
    startup_->status->store(status);
    EXPECT_EQ(invoke("game_vav_validation_finish").json, text(kFinishBeforeRecovery));
    EXPECT_EQ(invoke("game_vav_validation_abort").json, text(kAbortBeforeRecovery));
    EXPECT_TRUE(state_->hold()->active_round.has_value());
    EXPECT_FALSE(testing::host_file_exists(rounds_path()));
  }
  // Reset has no gate; with the round in progress it refuses on its own.
  EXPECT_EQ(invoke("game_vav_validation_reset").json, text("严格 A/B 轮次进行中，不能删除恢复链"));

  state_->hold()->active_round.reset();
  startup_->status->store(0);
  const auto reset = invoke("game_vav_validation_reset");
  EXPECT_TRUE(reset.ok);
  EXPECT_EQ(reset.json, "null");
  EXPECT_EQ(testing::read_host_file(rounds_path()), "{\n  \"schema\": 1,\n  \"rounds\": []\n}");

  startup_->status->store(1);
  const auto finished = invoke("game_vav_validation_finish");
  EXPECT_FALSE(finished.ok);
  EXPECT_EQ(finished.json, text("没有需要完成的严格 A/B 轮次"));
  const auto aborted = invoke("game_vav_validation_abort");
  EXPECT_FALSE(aborted.ok);
  EXPECT_EQ(aborted.json, text("没有可放弃的严格 A/B 轮次"));
}

TEST_F(VavGameCommandsTest, StartAndCaptureReadTheirInputsThenAnswerThePausedMessage) {
  const std::string paused = text(tuning::kHardwareTuningPaused);
  EXPECT_EQ(invoke("game_vav_validation_start").json,
            text(app::input_text::missing_key("game_vav_validation_start", "gameId")));
  EXPECT_TRUE(invoke("game_vav_validation_start", R"({"gameId":7})")
                  .json.starts_with("\"invalid args `gameId` for command `game_vav_validation_start`"));
  EXPECT_EQ(invoke("game_vav_validation_start", R"({"gameId":"valorant"})").json, paused);
  EXPECT_EQ(invoke("game_vav_validation_capture").json,
            text(app::input_text::state_not_managed("game_vav_validation_capture", "presentmon")));
  states_.manage(std::make_shared<measure::PresentMonSampleState>(), "PresentMonSampleState");
  EXPECT_EQ(invoke("game_vav_validation_capture").json, paused);
  EXPECT_FALSE(state_->hold()->active_round.has_value());
}

}  // namespace
}  // namespace kova::ipc
