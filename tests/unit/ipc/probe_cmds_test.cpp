// "runtime_probe" through the dispatcher, on the simulated machine: a probe that ends
// abnormally still answers, with the command's own prefix.
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace kova::testing {
namespace {

class ProbeCommandTest : public CommandTableTest {
 protected:
  RecordingReply::Answer call(const std::string& request) {
    return invoke("runtime_probe", R"({"req":)" + request + "}");
  }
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
