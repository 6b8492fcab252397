// The executable's switch table, exercised on the built binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "modes/desktop_process.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using testing::host_file_exists;
using testing::read_host_file;

constexpr const char* kRetiredRecord = "{\"error\":\"硬件调优实验已暂停并从正式版隔离；仅保留历史恢复能力\"}";

class ModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = testing::make_scratch_folder(std::string("modes.") + info->name());
    runner_ = std::make_unique<testing::ModeRunner>(root_);
    out_ = root_ + "/out.json";
  }
  void TearDown() override {
    if (!HasFailure()) testing::remove_tree(root_);
  }
  std::string root_;
  std::string out_;
  std::unique_ptr<testing::ModeRunner> runner_;
};

TEST_F(ModeTest, RetiredSwitchWritesTheErrorRecordAndOneStartupLine) {
  const auto r = runner_->run({"--hardware-short-test", "a", out_});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(read_host_file(out_), kRetiredRecord);
  EXPECT_EQ(r.stdout_data, "");
  EXPECT_EQ(r.stderr_data, "");
  const auto lines = runner_->startup_log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(SystemTime \{ intervals: 1[0-9]{17} \} main_enter)")))
      << lines[0];
  // The log is appended to, never rewritten.
  runner_->run({"--hardware-short-test", "a", out_});
  EXPECT_EQ(runner_->startup_log_lines().size(), 2u);
}

// Only a download needs the HTTP client: a tool mode's start never maps it (nor the
// TLS and directory libraries it brings), as the dynamic loader's own list shows.
TEST_F(ModeTest, AToolModeStartMapsNoHttpClientLibrary) {
  const auto r = runner_->run({"--hardware-short-test", "a", out_}, {{"LD_DEBUG", "files"}});
  EXPECT_EQ(r.exit_code, 1);
  ASSERT_NE(r.stderr_data.find("file=libc.so.6"), std::string::npos) << r.stderr_data;
  EXPECT_EQ(r.stderr_data.find("libcurl"), std::string::npos) << r.stderr_data;
}

struct ModeCase {
  const char* name;
  std::vector<std::string> args;  // "OUT" and "OUT2" stand for output files
  int exit_code;
  // Which file gets which content; an empty content means the file must not exist.
  std::vector<std::pair<std::string, std::string>> files;
  friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
};

class ModeTable : public ModeTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTable, ExitCodeAndOutputFiles) {
  const ModeCase& c = GetParam();
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(a.starts_with("OUT") ? root_ + "/" + a : a);
  const auto r = runner_->run(args);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.stderr_data;
  for (const auto& [name, content] : c.files) {
    const std::string path = root_ + "/" + name;
    if (content.empty()) EXPECT_FALSE(host_file_exists(path)) << name;
    else EXPECT_EQ(read_host_file(path), content) << name;
  }
  EXPECT_EQ(r.stdout_data, "");
}

INSTANTIATE_TEST_SUITE_P(
    Switches, ModeTable,
    ::testing::Values(
        ModeCase{"ReplayWithOneValueIsMissingAValue", {"--hardware-session-replay", "OUT"}, 2, {{"OUT", ""}}},
        ModeCase{"TimerProbeAsLastArgument", {"--timer-scan-probe"}, 2, {}},
        ModeCase{"RetiredBeatsTimerProbeWhereverItStands",
                 {"--timer-scan-probe", "OUT", "--hardware-short-test", "x", "OUT2"},
                 1,
                 {{"OUT2", kRetiredRecord}, {"OUT", ""}}},
        ModeCase{"SensorCollectWithAWordIsUnparsable", {"--hardware-sensor-collect", "abc", "5", "OUT"}, 2, {{"OUT", ""}}},
        ModeCase{"SensorCollectWithNumbers", {"--hardware-sensor-collect", "+7", "5", "OUT"}, 1, {{"OUT", kRetiredRecord}}},
        ModeCase{"SensorCollectWithNegativeNumber", {"--hardware-sensor-collect", "-7", "5", "OUT"}, 2, {{"OUT", ""}}},
        ModeCase{"SensorBaselineU32OutOfRange",
                 {"--hardware-sensor-baseline", "4294967296", "1", "2", "OUT"}, 2, {{"OUT", ""}}},
        ModeCase{"SensorBaselineU32AtMaximum",
                 {"--hardware-sensor-baseline", "4294967295", "1", "2", "OUT"}, 1, {{"OUT", kRetiredRecord}}},
        ModeCase{"ValidationStageTakesTheThirdValue",
                 {"--hardware-validation-stage", "a", "not-a-number", "OUT"}, 1, {{"OUT", kRetiredRecord}}},
        ModeCase{"AValueThatLooksLikeASwitchIsAValue",
                 {"--hardware-short-test", "--hardware-test-plan", "OUT"}, 1, {{"OUT", kRetiredRecord}}},
        ModeCase{"PlatformReportWithoutItsInput", {"--hardware-platform-report", "in.json", "OUT"}, 1,
                 {{"OUT", "{\"error\":\"读取平台基线失败: 系统找不到指定的文件。 (os error 2)\"}"}}},
        ModeCase{"MissingOutputFolderLeavesNoFile", {"--hardware-test-plan", "OUT/missing/x.json"}, 1,
                 {{"OUT/missing/x.json", ""}}},
        ModeCase{"D3dProbeFailureWritesNothing", {"--presentmon-d3d-probe", "1000"}, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnwrittenRecordCase {
  const char* name;
  std::vector<std::string> args;  // "ROOT" stands for the machine's root folder
  // What the one standard-error line holds, "ROOT" likewise.
  std::vector<std::string> says;
  friend void PrintTo(const UnwrittenRecordCase& c, std::ostream* os) { *os << c.name; }
};

class UnwrittenRecord : public ModeTest, public ::testing::WithParamInterface<UnwrittenRecordCase> {
 protected:
  std::string rooted(std::string text) const {
    for (auto at = text.find("ROOT"); at != std::string::npos; at = text.find("ROOT", at + root_.size()))
      text.replace(at, 4, root_);
    return text;
  }
};

// A failed mode whose error record cannot go where it was asked to keeps its exit code
// and says on standard error, in one line, where the record was to go (the machine's
// file of that path, when the path is not already one) and why it is not there (a
// missing folder is "not found", as a file or as a path).
TEST_P(UnwrittenRecord, OneLineNamesThePathAndTheReason) {
  const UnwrittenRecordCase& c = GetParam();
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(rooted(a));
  const auto r = runner_->run(args);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout_data, "");
  ASSERT_TRUE(r.stderr_data.ends_with("\n")) << r.stderr_data;
  EXPECT_EQ(r.stderr_data.find('\n'), r.stderr_data.size() - 1) << r.stderr_data;
  for (const auto& text : c.says) EXPECT_NE(r.stderr_data.find(rooted(text)), std::string::npos) << r.stderr_data;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, UnwrittenRecord,
    ::testing::Values(
        UnwrittenRecordCase{"AHostPathOutsideTheMachine",
                            {"--runtime-probe-io-priority", "/tmp/out.json"},
                            {"--runtime-probe-io-priority: the error record cannot be written to /tmp/out.json "
                             "(ROOT/tmp/out.json): ",
                             "系统找不到指定的"}},
        UnwrittenRecordCase{"AMachinePathInAMissingFolder",
                            {"--hardware-test-plan", "C:\\missing\\x.json"},
                            {"cannot be written to C:\\missing\\x.json (ROOT/missing/x.json): ", "系统找不到指定的",
                             "; the mode failed: 硬件调优实验已暂停并从正式版隔离；仅保留历史恢复能力"}},
        UnwrittenRecordCase{"AHostFileOfTheMachineInAMissingFolder",
                            {"--hardware-short-test", "a", "ROOT/missing/x.json"},
                            {"cannot be written to ROOT/missing/x.json: ", "系统找不到指定的"}},
        UnwrittenRecordCase{"AFolder",
                            {"--hardware-test-plan", "C:\\Users"},
                            {"cannot be written to C:\\Users (ROOT/Users): ", "(os error 5)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Arguments that are no switch of the table lead to the desktop start, which keeps
// running until it is ended.
TEST_F(ModeTest, NoSwitchMeansTheDesktopStart) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--HARDWARE-SHORT-TEST", "a", out_},
                                              std::vector<std::string>{"--hardware-test-plan=" + out_}}) {
    {
      testing::DesktopProcess app(root_, args);
      ASSERT_TRUE(app.started()) << args[0];
      EXPECT_TRUE(app.alive()) << args[0];
    }
    EXPECT_FALSE(host_file_exists(out_)) << args[0];
    const auto lines = runner_->startup_log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[1].ends_with(" run_enter")) << lines[1];
    std::filesystem::remove(runner_->startup_log_path());
  }
}

TEST_F(ModeTest, AFailingModeReplacesAnExistingOutputWhole) {
  testing::write_host_file(out_, std::string(500, 'x'));
  EXPECT_EQ(runner_->run({"--hardware-tuning-discovery", out_}).exit_code, 1);
  EXPECT_EQ(read_host_file(out_), kRetiredRecord);
}

TEST_F(ModeTest, AnUnusableTemporaryFolderDoesNotStopTheStart) {
  const auto r = runner_->run({"--hardware-short-test", "a", out_}, {{"KOVA_SIM_SET_TMP", root_ + "/no/such/folder"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(read_host_file(out_), kRetiredRecord);
  EXPECT_FALSE(host_file_exists(root_ + "/no/such/folder"));
  EXPECT_FALSE(host_file_exists(runner_->startup_log_path()));
}

TEST_F(ModeTest, ConcurrentStartsAppendWholeLines) {
  constexpr int kProcesses = 12;
  std::vector<std::thread> starts;
  for (int i = 0; i < kProcesses; ++i)
    starts.emplace_back([&, i] { runner_->run({"--hardware-test-plan", out_ + std::to_string(i)}); });
  for (auto& t : starts) t.join();
  const auto lines = runner_->startup_log_lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kProcesses));
  for (const auto& line : lines)
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(SystemTime \{ intervals: [0-9]{18} \} main_enter)"))) << line;
  EXPECT_TRUE(read_host_file(runner_->startup_log_path()).ends_with("main_enter\n"));
}

}  // namespace
}  // namespace kova
