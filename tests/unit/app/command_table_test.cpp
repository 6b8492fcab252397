#include "app/command_table.h"

#include <gtest/gtest.h>

#include "app/operation_gate.h"
#include "app/startup_recovery.h"
#include "json/writer.h"
#include "platform/shell/shell_core.h"
#include "support/recording_reply.h"
#include "support/sim_test.h"

namespace kova::app {
namespace {

using testing::RecordingReply;

class CommandTableTest : public testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    process_ = std::make_unique<ProcessServices>(platform());
    dispatcher_ = std::make_unique<Dispatcher>(command_table(*process_), platform().pool);
    core_ = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{},
                                                         platform::shell::AppConfig{},
                                                         platform::shell::Hooks{}, states_);
  }
  RecordingReply::Answer call(const std::string& name, const std::string& body) {
    auto reply = std::make_shared<RecordingReply>();
    auto c = testing::json_call(name, body, reply);
    if (!dispatcher_->invoke_handler(*core_, c)) return {false, "absent"};
    auto answer = reply->wait().value_or(RecordingReply::Answer{false, "no answer"});
    EXPECT_EQ(reply->answer_count(), 1u) << name;
    return answer;
  }
  static std::string text(const std::string& s) { return json::write_compact(json::Value(s)); }

  platform::shell::StateRegistry states_;
  std::unique_ptr<ProcessServices> process_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<platform::shell::ShellCore> core_;
};

TEST_F(CommandTableTest, UnknownRowsAreAbsentAndTheShellRowsAnswer) {
  EXPECT_EQ(call("no_such_command", "{}").json, "absent");
  // The installer row takes its state before it reads "action".
  EXPECT_EQ(call("hardware_tuning_pawnio_installer", "{}").json,
            text(input_text::state_not_managed("hardware_tuning_pawnio_installer", "state")));
  auto unmanaged = call("startup_recovery_status", "{}");
  EXPECT_FALSE(unmanaged.ok);
  EXPECT_EQ(unmanaged.json,
            text(input_text::state_not_managed("startup_recovery_status", "state")));
  states_.manage(std::make_shared<StartupRecoveryState>(), "StartupRecoveryState");
  EXPECT_EQ(call("startup_recovery_status", "{}").json, "0");
}

// A page opened while a quit waits for an installer's run reads it at its start.
TEST_F(CommandTableTest, TheKeptQuitIsReadUntilItIsCarriedOut) {
  auto gate = std::make_shared<OperationGate>();
  states_.manage(gate, "OperationGate");
  EXPECT_EQ(call("quit_pending_status", "{}").json, "null");
  auto install = gate->begin_exclusive_operation(ExclusiveKind::ComponentInstall);
  ASSERT_TRUE(install);
  ASSERT_TRUE(install->keep_quit_until_end());
  EXPECT_EQ(call("quit_pending_status", "{}").json, "null") << "no quit yet";
  int resumed = 0;
  ASSERT_TRUE(gate->request_exit(platform::shell::QuitCause::request, [&resumed] { ++resumed; }));
  EXPECT_EQ(call("quit_pending_status", "{}").json, text(kQuitAfterInstall));
  { OperationGuard ended = std::move(*install); }
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(call("quit_pending_status", "{}").json, "null");
}

}  // namespace
}  // namespace kova::app
