// "--presentmon-conformance OUT" and "--presentmon-d3d-probe [ms]" on the built
// executable, with the simulated machine's time running as fast as the programs
// sleep: the report or the error record in OUT, the probe's exit codes and how long
// it presents.
#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/sim/machine/sim_control.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using testing::host_file_exists;
using testing::read_host_file;

// The machine's state lives under root_, so a change made by install() or by one run is there for
// the next run and for read_machine afterwards.
class PresentMonModes : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Naming the folder after the running test gives each test its own machine; a failed test
    // keeps its folder for inspection.
    root_ = testing::make_scratch_folder(std::string("presentmon-modes.") + info->name());
    runner_ = std::make_unique<testing::ModeRunner>(root_);
    out_ = root_ + "/out.json";
  }
  void TearDown() override {
    if (!HasFailure()) testing::remove_tree(root_);
  }
  platform::ChildOutcome run(const std::vector<std::string>& args) {
    return runner_->run(args, {{"KOVA_SIM_CLOCK", "virtual"}});
  }
  // Opens the same root in the test's own process and closes it on return, so the console is in
  // place before the next run starts.
  void install() {
    auto host = platform::sim::SimHost::open({.root = root_});
    ASSERT_TRUE(host);
    platform::sim::SimControl control((*host)->machine(), nullptr);
    control.attach_files(&(*host)->platform().files, (*host)->program_files_folder());
    ASSERT_FALSE(platform::sim::is_control_error(control.handle(R"({"op": "presentmon", "state": "installed"})")));
  }
  // The presents of the last probe that ran on the machine.
  std::size_t last_probe_presents() {
    // Logs of earlier runs stay in the list, so the newest is taken from the back; with no log at
    // all the answer is 0.
    const auto machine = testing::read_machine(root_);
    return machine.present_logs.empty() ? 0 : machine.present_logs.back().presents.size();
  }
  std::string root_;
  std::string out_;
  std::unique_ptr<testing::ModeRunner> runner_;
};

TEST_F(PresentMonModes, ConformanceWritesTheReportOrTheErrorRecord) {
  const auto missing = run({"--presentmon-conformance"});
  EXPECT_EQ(missing.exit_code, 2);

  // A failed check still leaves OUT written: the reason goes there as JSON, while standard output
  // stays empty and the exit code is 1.
  const auto no_console = run({"--presentmon-conformance", out_});
  EXPECT_EQ(no_console.exit_code, 1);
  EXPECT_EQ(no_console.stdout_data, "");
  EXPECT_EQ(read_host_file(out_), R"({"error":"未找到 Intel PresentMon 官方 Console"})");

  install();
  // Same OUT path as the failed run, so the report has to replace the error record whole for the
  // text below to match.
  const auto checked = run({"--presentmon-conformance", out_});
  ASSERT_EQ(checked.exit_code, 0) << checked.stderr_data;
  EXPECT_EQ(checked.stdout_data, "");
  const std::string text = read_host_file(out_);
  // Compared as raw text because parsing would lose the indentation and the order of the keys.
  EXPECT_TRUE(text.starts_with("{\n  \"supported\": true,\n  \"probe_pid\": ")) << text.substr(0, 200);
  auto report = json::parse(text);
  ASSERT_TRUE(report) << text;
  EXPECT_EQ(report->find("process_cleaned_up")->as_bool(), true);
  EXPECT_EQ(*report->find("provider")->as_string(), "PresentMon 官方 Headless ETW");
}

TEST_F(PresentMonModes, ProbeRunsForItsDurationOrNotAtAll) {
  struct Case {
    std::vector<std::string> value;
    int exit_code;
    std::size_t presents;  // 120 a second, one more for the frame at the start
  };
  // "+3000" is read as 3000 ms: 3 s at 120 a second is 360, plus the first frame makes 361. Text
  // that is no number and a missing value both give 961, which is 8 s. 1000 and 20000 are refused
  // with exit code 1.
  for (const Case& c : std::vector<Case>{{{"1000"}, 1, 0},
                                         {{"20000"}, 1, 0},
                                         {{"+3000"}, 0, 361},
                                         {{"abc"}, 0, 961},
                                         {{}, 0, 961}}) {
    std::vector<std::string> args{"--presentmon-d3d-probe"};
    args.insert(args.end(), c.value.begin(), c.value.end());
    const std::string shown = c.value.empty() ? "(none)" : c.value[0];
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << shown << " " << r.stderr_data;
    EXPECT_EQ(r.stdout_data, "") << shown;
    // Rows with 0 presents are judged by their exit code alone.
    if (c.presents) { EXPECT_EQ(last_probe_presents(), c.presents) << shown; }
  }
  EXPECT_FALSE(host_file_exists(out_));
}

}  // namespace
}  // namespace kova
