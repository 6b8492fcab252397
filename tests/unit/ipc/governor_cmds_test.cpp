// process_lasso_close through the dispatcher: the answer's text in declaration order,
// and the refusal when nothing official is left.
#include <gtest/gtest.h>

#include <string>

#include "support/command_fixture.h"

namespace kova::testing {
namespace {

class GovernorCommandsTest : public CommandTableTest {
 protected:
  std::uint32_t run(const std::string& name, const std::string& image) {
    platform::sim::SimProcess p;
    p.exe_name = name;
    p.image_path = image;
    return machine().start_process(std::move(p));
  }
};

TEST_F(GovernorCommandsTest, ClosesTheOfficialProcessAndThenRefuses) {
  run("ProcessLasso.exe", "C:\\Program Files\\Process Lasso\\ProcessLasso.exe");
  const std::uint32_t stray = run("processlasso.exe", "C:\\Users\\gamer\\processlasso.exe");

  const auto closed = invoke("process_lasso_close");
  ASSERT_TRUE(closed.ok) << closed.json;
  EXPECT_EQ(closed.json, R"({"detected":true,"closeable":false,"components":[{"pid":)" + std::to_string(stray) +
                             R"(,"name":"processlasso.exe","path":null,"closeable":false}]})");

  const auto again = invoke("process_lasso_close");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.json, "\"未找到可安全关闭的 Process Lasso 官方组件\"");
}

}  // namespace
}  // namespace kova::testing
