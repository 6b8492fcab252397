#pragma once
// The whole command table behind a dispatcher on the simulated machine, as the desktop
// builds it; invoke() answers one command call as the front end would see it.
#include <memory>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/process_services.h"
#include "app/startup_recovery.h"
#include "platform/shell/shell_core.h"
#include "support/recording_reply.h"
#include "support/sim_test.h"

namespace kova::testing {

class CommandTableTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    services_ = std::make_unique<app::ProcessServices>(platform());
    core_ = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{}, platform::shell::AppConfig{},
                                                         platform::shell::Hooks{}, states_);
    dispatcher_ = std::make_unique<app::Dispatcher>(app::command_table(*services_), platform().pool);
  }
  void TearDown() override {
    platform().pool.shutdown();
    dispatcher_.reset();
    services_.reset();
    SimTest::TearDown();
  }
  // From now on only `rows` answer: a row built over stand-ins in place of what the
  // desktop would hand it.
  void serve(std::vector<app::CommandSpec> rows) {
    dispatcher_ = std::make_unique<app::Dispatcher>(std::move(rows), platform().pool);
  }
  // The start-up recovery state, managed, its status byte at `status`.
  std::shared_ptr<app::StartupRecoveryState> manage_startup_status(std::uint8_t status) {
    auto startup = std::make_shared<app::StartupRecoveryState>();
    startup->status->store(status);
    states_.manage(startup, "StartupRecoveryState");
    return startup;
  }
  RecordingReply::Answer invoke(const std::string& command, const std::string& body = "{}") {
    auto reply = std::make_shared<RecordingReply>();
    auto c = json_call(command, body, reply);
    if (!dispatcher_->invoke_handler(*core_, c)) return {false, "not taken"};
    return reply->wait().value_or(RecordingReply::Answer{false, "no answer"});
  }

  platform::shell::StateRegistry states_;
  std::unique_ptr<app::ProcessServices> services_;
  std::shared_ptr<platform::shell::ShellCore> core_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

}  // namespace kova::testing
