// "--timer-scan-probe OUT [BUDGET]" on the built executable, with the simulated
// machine's time running as fast as the probe sleeps.
#include <gtest/gtest.h>

#include "measure/timer/timer_scan.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using testing::host_file_exists;
using testing::read_host_file;

class TimerProbeMode : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = testing::make_scratch_folder(std::string("timer-probe.") + info->name());
    runner_ = std::make_unique<testing::ModeRunner>(root_);
    out_ = root_ + "/out.json";
  }
  void TearDown() override {
    if (!HasFailure()) testing::remove_tree(root_);
  }
  platform::ChildOutcome probe(std::vector<std::string> args, std::string faults = "") {
    args.insert(args.begin(), "--timer-scan-probe");
    return runner_->run(args, {{"KOVA_SIM_CLOCK", "virtual"}, {"KOVA_SIM_FAULTS", faults}});
  }
  std::string root_;
  std::string out_;
  std::unique_ptr<testing::ModeRunner> runner_;
};

// The budget after the path: a missing, unreadable or negative one is 200 (8 coarse samples per
// pass), "+96" reads as 96 (6 per pass).
TEST_F(TimerProbeMode, WritesTheScanResultWithTheBudgetRead) {
  struct Case {
    std::vector<std::string> budget;
    std::uint64_t coarse_samples;
  };
  for (const Case& c : std::vector<Case>{{{}, 24}, {{"abc"}, 24}, {{"-5"}, 24}, {{"+96"}, 18}}) {
    std::vector<std::string> args{out_};
    args.insert(args.end(), c.budget.begin(), c.budget.end());
    const auto r = probe(args);
    const std::string shown = c.budget.empty() ? "(none)" : c.budget[0];
    ASSERT_EQ(r.exit_code, 0) << shown << " " << r.stderr_data;
    EXPECT_EQ(r.stdout_data, "");
    const std::string text = read_host_file(out_);
    EXPECT_TRUE(text.starts_with("{\n  \"best_ms\": ")) << text.substr(0, 80);
    auto result = json::decode_text<measure::TimerScanResult>(text);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_FALSE(result->points.empty());
    EXPECT_EQ(result->points.front().stage, "coarse");
    EXPECT_EQ(result->points.front().stats.count, c.coarse_samples) << shown;
    EXPECT_EQ(result->legal_min_ms, 0.5);
    EXPECT_EQ(result->legal_max_ms, 15.625);
    EXPECT_GE(result->best_ms, 0.5);
    EXPECT_LE(result->best_ms, 0.8);
  }
}

TEST_F(TimerProbeMode, FailuresWriteTheErrorRecord) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string faults;
    std::string record;
  };
  for (const Case& c : std::vector<Case>{
           {"budget outside the scan's range",
            {out_, "50"},
            "",
            R"({"error":"扫描预算必须在 96..=360"})"},
           {"ntdll missing", {out_}, "LoadLibraryA=126", R"({"error":"无法加载 ntdll"})"},
           {"query fails",
            {out_},
            "NtQueryTimerResolution=0xC0000001",
            R"({"error":"NtQueryTimerResolution: 0xC0000001"})"}}) {
    const auto r = probe(c.args, c.faults);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(read_host_file(out_), c.record) << c.name;
    EXPECT_EQ(r.stdout_data, "") << c.name;
  }
  // A result path that cannot be written: the exit code tells, and no file appears.
  const auto r = probe({root_ + "/missing/out.json", "96"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(host_file_exists(root_ + "/missing/out.json"));
}

}  // namespace
}  // namespace kova
