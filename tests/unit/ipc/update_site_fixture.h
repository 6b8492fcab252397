#pragma once
// The command table in front of the maker's update site played by the outside
// services over TLS: what the updaters' site tests share.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/command_table.h"
#include "json/json.h"
#include "platform/shell/shell_core.h"
#include "support/outside_services_process.h"
#include "support/recording_reply.h"
#include "support/sim_test.h"

namespace kova::testing {

class UpdateSiteCommandTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    services_ = std::make_unique<OutsideServices>(root_);
    ASSERT_TRUE(services_->start()) << services_->first_output();
    process_ = std::make_unique<app::ProcessServices>(platform());
    dispatcher_ = std::make_unique<app::Dispatcher>(app::command_table(*process_), platform().pool);
    core_ = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{}, platform::shell::AppConfig{},
                                                         platform::shell::Hooks{}, states_);
  }
  void TearDown() override {
    services_.reset();
    SimTest::TearDown();
  }

  // A control request to the services; it must be done.
  json::Value control(const std::string& request) {
    json::Value answer = services_->control(request);
    EXPECT_FALSE(answer.find("error")) << request << " → " << json::write_compact(answer);
    return answer;
  }

  RecordingReply::Answer invoke(const std::string& command, const std::string& arguments) {
    auto reply = std::make_shared<RecordingReply>();
    auto c = json_call(command, arguments, reply);
    EXPECT_TRUE(dispatcher_->invoke_handler(*core_, c));
    return reply->wait().value_or(RecordingReply::Answer{false, "no answer"});
  }

  static std::string text(const json::Value& status, std::string_view key) {
    const json::Value* value = status.find(key);
    return value && value->as_string() ? *value->as_string() : "<" + std::string(key) + " empty>";
  }

  platform::shell::StateRegistry states_;
  std::unique_ptr<OutsideServices> services_;
  std::unique_ptr<app::ProcessServices> process_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
  std::shared_ptr<platform::shell::ShellCore> core_;
};

}  // namespace kova::testing
