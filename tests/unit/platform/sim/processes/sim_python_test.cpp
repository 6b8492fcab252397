// A component's Python interpreter on the simulated machine: played by the host's
// Python, with machine paths turned into host paths, a process entry of its own that
// is not elevated and ends with the host process, and both output streams on the
// starter's file.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "json/json.h"
#include "platform/sim/machine/sim_control.h"
#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

constexpr const char* kInterpreter = "C:\\Users\\Player\\Component\\.venv\\Scripts\\python.exe";
constexpr const char* kLog = "C:\\Users\\Player\\job\\worker.log";

// Prints what it was started with, one line each, then waits for the test's word.
constexpr const char* kScript = R"(import os, sys, time
print("argv=" + repr(sys.argv[1:]))
print("offline=" + os.environ.get("HF_HUB_OFFLINE", "-"))
print("flags=" + os.environ.get("KOVA_SIM_CREATION_FLAGS", "-"))
print("stdin=" + os.readlink("/proc/self/fd/0"))
print("to stderr", file=sys.stderr)
release = sys.argv[-1]
while not os.path.exists(release):
    time.sleep(0.01)
sys.exit(3)
)";

class SimPythonTest : public testing::SimTest {
 protected:
  void SetUp() override {
    testing::SimTest::SetUp();
    // The starter runs elevated, as the application does.
    machine().change_self([](SimProcess& p) { p.elevated = true; });
    testing::write_host_file(root_ + "/script.py", kScript);
    SimControl control(machine(), nullptr);
    control.attach_drive(root_);
    const std::string answer = control.handle(json::write_compact(json::Value::object(
        {{"op", "python_interpreter"}, {"path", kInterpreter}, {"run_instead", root_ + "/script.py"}})));
    ASSERT_FALSE(is_control_error(answer)) << answer;
    (void)platform().files.create_directory("C:\\Users\\Player\\job");
  }
  std::optional<SimProcess> interpreter_entry() {
    for (const auto& p : machine().state().processes)
      if (p.image_path == kInterpreter) return p;
    return std::nullopt;
  }
};

TEST_F(SimPythonTest, RunsTheHostPythonUnelevatedWithBothStreamsInTheStartersFile) {
  auto log = platform().files.create_new(kLog);
  ASSERT_TRUE(log);
  ChildRequest request;
  request.program = kInterpreter;
  const std::string release = root_ + "/release";
  request.args = {"-I", "-u", "C:\\Users\\Player\\job\\worker.py", "--job", "C:\\Users\\Player\\job", release};
  request.env = {{"HF_HUB_OFFLINE", "1"}};
  request.output_file = *log;
  request.unelevated = true;
  request.tied_to_starter = true;
  auto child = platform().children.start(request, kCreateNoWindow);
  ASSERT_TRUE(child) << os_error_text(child.error());
  ASSERT_TRUE(platform().files.close(*log));

  std::optional<SimProcess> entry = interpreter_entry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->pid, (*child)->pid());
  EXPECT_EQ(entry->exe_name, "python.exe");
  EXPECT_FALSE(entry->elevated);
  EXPECT_EQ(entry->parent_pid, machine().self_pid());

  testing::write_host_file(release, "");
  ASSERT_TRUE((*child)->wait(std::chrono::minutes(1)));
  EXPECT_EQ((*child)->exit_code().value(), std::optional<std::uint32_t>(3));
  EXPECT_FALSE(interpreter_entry()) << "the entry ends with its host process";

  const std::string job = testing::host_file_under(root_, "C:\\Users\\Player\\job");
  const std::string logged = testing::read_host_file(testing::host_file_under(root_, kLog));
  // The scripted program runs in place of "worker.py"; the machine path after it is the host's.
  EXPECT_NE(logged.find("argv=['--job', '" + job + "', '" + release + "']\n"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("offline=1\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("flags=0x08000000\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("stdin=/dev/null\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("to stderr\n"), std::string::npos) << logged;
}

TEST_F(SimPythonTest, AStartWithoutTheUnelevatedAskRunsWithTheStartersToken) {
  ChildRequest request;
  request.program = kInterpreter;
  const std::string release = root_ + "/release";
  request.args = {"-I", "worker.py", release};
  auto child = platform().children.start(request, 0);
  ASSERT_TRUE(child) << os_error_text(child.error());
  const auto entry = interpreter_entry();
  testing::write_host_file(release, "");
  ASSERT_TRUE((*child)->wait(std::chrono::minutes(1)));
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->elevated);
}

}  // namespace
}  // namespace kova::platform::sim
