// schtasks.exe on the simulated machine answers as the real tool does and keeps its
// tasks across a restart.
#include <gtest/gtest.h>

#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

class SimTaskSchedulerTest : public testing::SimTest {
 protected:
  ChildOutcome schtasks(std::vector<std::string> args) {
    ChildRequest request;
    request.program = "C:\\Windows\\System32\\SCHTASKS.EXE";  // paths compare without case
    request.args = std::move(args);
    auto outcome = platform().system_programs.run(request);
    EXPECT_TRUE(outcome);
    return outcome.value_or(ChildOutcome{.exit_code = -1});
  }
  std::vector<std::string> create(const std::string& name, bool force) {
    std::vector<std::string> args{"/Create", "/TN",     name,  "/TR",    "\"C:\\k.exe\" --x",
                                  "/SC",     "ONLOGON", "/RL", "HIGHEST"};
    if (force) args.push_back("/F");
    return args;
  }
};

TEST_F(SimTaskSchedulerTest, VerbsAnswerWithTheToolsExitCodes) {
  struct Step {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const std::string not_found = "ERROR: The system cannot find the file specified.\r\n";
  const Step steps[] = {
      {{"/Query", "/TN", "Kova Autostart"}, 1, not_found},
      {create("Kova Autostart", false), 0, ""},
      {create("Kova Autostart", false), 1,
       "ERROR: Cannot create a file when that file already exists.\r\n"},
      {create("kova autostart", true), 0, ""},  // names compare without case
      {{"/Query", "/TN", "\\Kova Autostart"}, 0, ""},
      {{"/Change", "/TN", "Kova Autostart", "/DISABLE"}, 0, ""},
      {{"/Change", "/TN", "Nope", "/ENABLE"}, 1, not_found},
      {{"/Delete", "/TN", "Kova Autostart", "/F"}, 0, ""},
      {{"/Delete", "/TN", "Kova Autostart", "/F"}, 1, not_found},
      {{"/Create", "/TN"}, 1, "ERROR: Invalid syntax. Type \"SCHTASKS /?\" for usage.\r\n"},
  };
  for (const auto& s : steps) {
    const auto outcome = schtasks(s.args);
    EXPECT_EQ(outcome.exit_code, s.exit_code) << s.args[0] << " " << s.args.size();
    EXPECT_EQ(outcome.stderr_data, s.err) << s.args[0];
  }
}

TEST_F(SimTaskSchedulerTest, HighestRunLevelNeedsAnElevatedCaller) {
  host().security().set_elevated(false);
  const auto refused = schtasks(create("Kova Autostart", true));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.stderr_data, "ERROR: Access is denied.\r\n");
  EXPECT_TRUE(machine().state().scheduled_tasks.empty());
}

TEST_F(SimTaskSchedulerTest, TasksSurviveARestart) {
  ASSERT_EQ(schtasks(create("Kova Autostart", true)).exit_code, 0);
  ASSERT_EQ(schtasks({"/Change", "/TN", "Kova Autostart", "/DISABLE"}).exit_code, 0);
  restart();
  const auto query = schtasks({"/Query", "/TN", "Kova Autostart"});
  EXPECT_EQ(query.exit_code, 0);
  EXPECT_NE(query.stdout_data.find("Status: Disabled"), std::string::npos);
  const auto tasks = machine().state().scheduled_tasks;
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].command, "\"C:\\k.exe\" --x");
  EXPECT_EQ(tasks[0].run_level, "HIGHEST");
}

}  // namespace
}  // namespace kova::platform::sim
