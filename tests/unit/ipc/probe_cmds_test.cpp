// "runtime_probe" through the dispatcher, on the simulated machine: a probe that ends
// abnormally still answers, with the command's own prefix.
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/process_services.h"
#include "ipc/probe_cmds.h"
#include "platform/shell/shell_core.h"
#include "support/recording_reply.h"
#include "support/sim_test.h"

namespace kova::testing {
namespace {

class ProbeCommandTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    services_ = std::make_unique<app::ProcessServices>(platform());
    core_ = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{}, platform::shell::AppConfig{},
                                                         platform::shell::Hooks{}, states_);
    dispatcher_ = std::make_unique<app::Dispatcher>(ipc::runtime_probe_commands(*services_), platform().pool);
  }
  void TearDown() override {
    dispatcher_.reset();
    core_.reset();
    SimTest::TearDown();
  }
  RecordingReply::Answer call(const std::string& request) {
    auto reply = std::make_shared<RecordingReply>();
    auto c = json_call("runtime_probe", R"({"req":)" + request + "}", reply);
    if (!dispatcher_->invoke_handler(*core_, c)) return {false, "not taken"};
    return reply->wait().value_or(RecordingReply::Answer{false, "no answer"});
  }

  platform::shell::StateRegistry states_;
  std::unique_ptr<app::ProcessServices> services_;
  std::shared_ptr<platform::shell::ShellCore> core_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

TEST_F(ProbeCommandTest, AProbeThatEndsAbnormallyAnswersTheProbeTasksPrefix) {
  faults().throw_at("OpenProcess");
  const auto answer = call(R"({"capability":"gpu_scheduling_high"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.json.starts_with("\"运行期能力探针任务失败: ")) << answer.json;
  // A message of the probe itself reaches the caller unchanged.
  const auto refused = call(R"({"capability":"game_cpu_scheduling"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json.find("任务失败"), std::string::npos) << refused.json;
}

}  // namespace
}  // namespace kova::testing
