// schtasks.exe on the simulated machine answers as the real tool does and keeps its
// tasks, with the settings a definition's XML gave them, across a restart.
#include <gtest/gtest.h>

#include "core/xml_text.h"
#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

class SimTaskSchedulerTest : public testing::SimTest {
 protected:
  // Runs the tool and returns its exit code and output. If the run itself fails, the outcome
  // carries -1, which no test here expects, so it cannot be taken for an answer of the tool.
  ChildOutcome schtasks(std::vector<std::string> args) {
    ChildRequest request;
    request.program = "C:\\Windows\\System32\\SCHTASKS.EXE";  // paths compare without case
    request.args = std::move(args);
    auto outcome = platform().system_programs.run(request);
    EXPECT_TRUE(outcome);
    return outcome.value_or(ChildOutcome{.exit_code = -1});
  }
  // The command is a single argument with quotes around the program path inside it. With force
  // set, /F lets the call replace a task of the same name, which is otherwise an error.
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
  // The steps share one machine and build on each other: the second create fails because the first
  // succeeded, the forced one replaces that task, and the second delete finds nothing. A leading
  // backslash names the same task, since it lies in the root folder. The last step gives /TN
  // without a name.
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
    // Several steps share a verb, so the message adds the number of arguments to help tell them
    // apart.
    EXPECT_EQ(outcome.exit_code, s.exit_code) << s.args[0] << " " << s.args.size();
    EXPECT_EQ(outcome.stderr_data, s.err) << s.args[0];
  }
}

TEST_F(SimTaskSchedulerTest, HighestRunLevelNeedsAnElevatedCaller) {
  host().security().set_elevated(false);
  // Force is set, so an existing task cannot be the cause of the failure. The refusal comes from
  // the HIGHEST run level that create asks for.
  const auto refused = schtasks(create("Kova Autostart", true));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.stderr_data, "ERROR: Access is denied.\r\n");
  EXPECT_TRUE(machine().state().scheduled_tasks.empty());
}

TEST_F(SimTaskSchedulerTest, TasksSurviveARestart) {
  ASSERT_EQ(schtasks(create("Kova Autostart", true)).exit_code, 0);
  // Disabling before the restart shows that a changed state is kept as well as the task itself.
  ASSERT_EQ(schtasks({"/Change", "/TN", "Kova Autostart", "/DISABLE"}).exit_code, 0);
  restart();
  const auto query = schtasks({"/Query", "/TN", "Kova Autostart"});
  EXPECT_EQ(query.exit_code, 0);
  EXPECT_NE(query.stdout_data.find("Status: Disabled"), std::string::npos);
  const auto tasks = machine().state().scheduled_tasks;
  ASSERT_EQ(tasks.size(), 1u);
  // The command is stored as it was passed, with the quotes around the path.
  EXPECT_EQ(tasks[0].command, "\"C:\\k.exe\" --x");
  EXPECT_EQ(tasks[0].run_level, "HIGHEST");
}

// The declaration says UTF-16, but the literal itself is not, so tests convert it before writing
// it to a file. The user and the command contain an escaped ampersand, and most settings differ
// from what a task made with /SC gets, so a value that was dropped would show.
constexpr const char* kDefinition = R"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <Triggers><LogonTrigger><Delay>PT1M5S</Delay></LogonTrigger></Triggers>
  <Principals><Principal id="Author"><UserId>PC\A&amp;B</UserId><LogonType>InteractiveToken</LogonType>
    <RunLevel>HighestAvailable</RunLevel></Principal></Principals>
  <Settings>
    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>
    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>
    <MultipleInstancesPolicy>Queue</MultipleInstancesPolicy>
    <Priority>4</Priority>
  </Settings>
  <Actions Context="Author"><Exec><Command>"C:\R&amp;D\k.exe"</Command><Arguments>--x</Arguments></Exec></Actions>
</Task>
)";

TEST_F(SimTaskSchedulerTest, ADefinitionsSettingsAreKeptAndPrintedBack) {
  const std::string file = "C:\\Users\\Public\\task.xml";
  testing::write_host_file(file, text::utf16le_document(kDefinition));
  ASSERT_EQ(schtasks({"/Create", "/XML", file, "/TN", "Kova Autostart", "/F"}).exit_code, 0);
  restart();
  const auto tasks = machine().state().scheduled_tasks;
  ASSERT_EQ(tasks.size(), 1u);
  const SimScheduledTask& t = tasks[0];
  // Command and arguments are joined with a space into the one string that /TR would have given,
  // with the escaped ampersand decoded.
  EXPECT_EQ(t.command, "\"C:\\R&D\\k.exe\" --x");
  EXPECT_EQ(t.schedule, "ONLOGON");
  // The delay is kept in the tool's own form of minutes and seconds, so PT1M5S becomes 0001:05.
  EXPECT_EQ(t.delay, "0001:05");
  EXPECT_EQ(t.run_as, "PC\\A&B");
  // HighestAvailable in the XML and HIGHEST on the command line are kept as the same value, just
  // as a logon trigger is kept as ONLOGON.
  EXPECT_EQ(t.run_level, "HIGHEST");
  EXPECT_TRUE(t.interactive);
  EXPECT_FALSE(t.disallow_start_if_on_batteries);
  EXPECT_FALSE(t.stop_if_going_on_batteries);
  EXPECT_EQ(t.execution_time_limit, "PT0S");
  EXPECT_EQ(t.multiple_instances_policy, "Queue");
  EXPECT_EQ(t.priority, 4);

  // Printed back, the definition reads as it was given.
  const auto printed = schtasks({"/Query", "/XML", "/TN", "Kova Autostart"});
  ASSERT_EQ(printed.exit_code, 0);
  const std::string& xml = printed.stdout_data;
  EXPECT_EQ(text::xml_element_text(xml, "Command"), "\"C:\\R&D\\k.exe\"");
  EXPECT_EQ(text::xml_element_text(xml, "Arguments"), "--x");
  // The delay comes back as seconds only: 1 minute and 5 seconds are 65. The duration is the same
  // but the text is not, so the two definitions cannot be compared as strings.
  EXPECT_EQ(text::xml_element_text(xml, "Delay"), "PT65S");
  EXPECT_EQ(text::xml_element_text(xml, "StopIfGoingOnBatteries"), "false");
  EXPECT_EQ(text::xml_element_text(xml, "Priority"), "4");

  // A task made with /SC has Task Scheduler's defaults.
  ASSERT_EQ(schtasks(create("Old", true)).exit_code, 0);
  // In a query /XML takes no value and may stand last, while in a create it is followed by the
  // file's path.
  const auto old = schtasks({"/Query", "/TN", "Old", "/XML"}).stdout_data;
  EXPECT_EQ(text::xml_element_text(old, "DisallowStartIfOnBatteries"), "true");
  EXPECT_EQ(text::xml_element_text(old, "ExecutionTimeLimit"), "PT72H");
  EXPECT_EQ(text::xml_element_text(old, "Priority"), "7");
}

TEST_F(SimTaskSchedulerTest, ADefinitionTheToolCannotReadCreatesNothing) {
  const std::string file = "C:\\Users\\Public\\task.xml";
  const std::string malformed = "ERROR: The task XML is malformed.\r\n";
  std::string bad_priority = kDefinition;
  // The 11 here is the length of the text being replaced, ten characters of tag and one digit. The
  // new priority is 11 as well, the first number above the range of 0 to 10 that Task Scheduler
  // takes.
  bad_priority.replace(bad_priority.find("<Priority>4"), 11, "<Priority>11");
  struct Case {
    const char* what;
    // Empty means that no file is written at all, which is not the same as a file without content.
    std::optional<std::string> content;
    std::vector<std::string> extra;
    std::string err;
  };
  const Case cases[] = {
      {"no file", std::nullopt, {}, "ERROR: The system cannot find the file specified.\r\n"},
      {"UTF-8", std::string(kDefinition), {}, malformed},
      {"priority out of range", text::utf16le_document(bad_priority), {}, malformed},
      {"no action", text::utf16le_document("<Task><Settings/></Task>"), {}, malformed},
      {"with /TR", text::utf16le_document(kDefinition), {"/TR", "x"},
       "ERROR: Invalid syntax. Type \"SCHTASKS /?\" for usage.\r\n"},
  };
  for (const auto& c : cases) {
    // The first call ends the machine the framework set up, and the framework later ends the one
    // made in the last round, so the pairs stay balanced. References to the machine must not be
    // held across this step.
    TearDown();  // a fresh machine for the next case
    SetUp();
    if (c.content) testing::write_host_file(file, *c.content);
    std::vector<std::string> args{"/Create", "/XML", file, "/TN", "T", "/F"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto outcome = schtasks(args);
    EXPECT_EQ(outcome.exit_code, 1) << c.what;
    EXPECT_EQ(outcome.stderr_data, c.err) << c.what;
    // Each case starts without tasks, so an empty list shows that the refused call left nothing
    // half made.
    EXPECT_TRUE(machine().state().scheduled_tasks.empty()) << c.what;
  }
}

}  // namespace
}  // namespace kova::platform::sim
