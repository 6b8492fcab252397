// "--hardware-baseline-analyze", "--hardware-baseline-compare" and
// "--hardware-search-simulate" on the built executable: the exact report for a good
// input, and the exit code and error record (or no file) for each way an input or an
// output fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"
#include "tuning/search_simulation.h"
#include "unit/tuning/baseline_fixture.h"

namespace kova {
namespace {

using testing::error_record;
using testing::host_file_exists;
using testing::read_host_file;
using testing::write_host_file;
namespace baseline = tuning::baseline;

constexpr const char* kAnalyze = "--hardware-baseline-analyze";
constexpr const char* kCompare = "--hardware-baseline-compare";
constexpr const char* kSimulate = "--hardware-search-simulate";

// The good capture without background readings and with one thermal limit: a valid
// report with nulls, two warnings and a score below 100.
std::string capture_text() {
  // The run id holds characters outside ASCII, so the report also shows that such text survives
  // the round trip, and byte counts differ from character counts. The flag on sample 20 needs a
  // fixture with at least 21 samples.
  baseline::BaselineCapture capture = baseline::testing::good_capture();
  capture.run_id = "基线-甲";
  for (auto& s : capture.samples) s.background_cpu_pct.reset();
  capture.samples[20].limit_flags = {baseline::LimitFlag::thermal};
  return json::to_compact(capture);
}

// The golden file lies beside this source, found through __FILE__, so the source folder has to be
// reachable under its build-time path when the tests run.
std::string golden_path(const char* name) {
  return (std::filesystem::path(__FILE__).parent_path() / name).string();
}

// Gives each test its own scratch folder, named after the test, with one input path, one output
// path and a runner bound to that folder. Neither file exists at first; a test writes what it
// needs.
class BaselineModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = testing::make_scratch_folder(std::string("baseline.") + info->name());
    runner_ = std::make_unique<testing::ModeRunner>(root_);
    in_ = root_ + "/in.json";
    out_ = root_ + "/out.json";
  }
  void TearDown() override {
    if (!HasFailure()) testing::remove_tree(root_);
  }
  // Expects both streams to stay empty, because results and error records alike go to the output
  // file. A run that should write to stderr has to call runner_ directly, as the missing-folder
  // test does.
  platform::ChildOutcome run(const char* mode, const std::string& in, const std::string& out) {
    auto r = runner_->run({mode, in, out});
    EXPECT_EQ(r.stdout_data, "");
    EXPECT_EQ(r.stderr_data, "");
    return r;
  }
  std::string root_, in_, out_;
  std::unique_ptr<testing::ModeRunner> runner_;
};

TEST_F(BaselineModesTest, AGoodCaptureGivesTheExactReportAndItsSetCompares) {
  write_host_file(in_, capture_text());
  // The old content is put there to show up in the exact comparison if the report were appended or
  // written over only part of it.
  write_host_file(out_, std::string(20000, 'x'));  // replaced whole
  EXPECT_EQ(run(kAnalyze, in_, out_).exit_code, 0);
  const std::string report = read_host_file(out_);
  const std::string golden = golden_path("baseline_report.golden.json");
  // With the variable set, the golden file is rewritten from this run just before the comparison,
  // which then passes whatever the report says. The changed file has to be read by a person.
  if (std::getenv("KOVA_UPDATE_GOLDEN")) write_host_file(golden, report);
  EXPECT_EQ(report, read_host_file(golden));

  // Three runs of it, one more that is not valid.
  const std::string rejected =
      std::string(report).replace(report.find("\"valid\""), 7, "\"rejected\"");
  // The replaced text is 7 characters long, the five of the word and its two quotes, and only its
  // first occurrence changes. Of the four reports in the array three stay valid, so accepted_runs
  // is 3, and since those are identical each range is 0.0. The line break and the lack of blanks
  // after the commas show that the layout of the input does not matter.
  write_host_file(in_, "[" + report + "," + rejected + "," + report + ",\n" + report + "]\n");
  EXPECT_EQ(run(kCompare, in_, out_).exit_code, 0);
  EXPECT_EQ(read_host_file(out_),
            "{\n  \"accepted_runs\": 3,\n  \"temperature_median_range_c\": 0.0,\n"
            "  \"temperature_median_cv_pct\": 0.0,\n  \"clock_ratio_range\": 0.0,\n"
            "  \"repeatable\": true\n}");
}

// One row of a table: what goes in and the complete result expected. The name serves only to mark
// the row in a failure message.
struct InputCase {
  const char* name;
  const char* mode;
  std::string input;  // written to the input file unless "<none>"
  int exit_code;
  // The whole output file; "" when no file may be left.
  std::string output;
};

TEST_F(BaselineModesTest, EachFaultyInputGivesItsExitCodeAndRecord) {
  const std::string good = capture_text();
  // Both variants are decoded from the good text and changed in one point, so that point alone can
  // cause the refusal.
  auto one_sample = json::decode_text<baseline::BaselineCapture>(good).value();
  one_sample.samples.resize(1);
  auto schema_two = json::decode_text<baseline::BaselineCapture>(good).value();
  schema_two.schema_version = 2;
  // Columns count bytes from 1. With n = good.size(), the blank after the capture is byte n + 1
  // and the "{" behind it n + 2. In the invalid UTF-8 row the bad byte is the 12th, yet column 13
  // is reported, the closing quote, so the text is judged once the string has been read to its
  // end. An empty array is no error: it exits with 0 and gives nulls for the figures.
  const InputCase cases[] = {
      {"missing input", kAnalyze, "<none>", 1,
       error_record("读取基线输入失败: 系统找不到指定的文件。 (os error 2)")},
      {"byte-order mark", kAnalyze, "\xEF\xBB\xBF" + good, 1,
       error_record("解析基线输入失败: expected value at line 1 column 1")},
      {"invalid UTF-8", kAnalyze, "{\"run_id\":\"\xFF\"}", 1,
       error_record("解析基线输入失败: invalid unicode code point at line 1 column 13")},
      {"text after the capture", kAnalyze, good + "\n x", 1,
       error_record("解析基线输入失败: trailing characters at line 2 column 2")},
      {"a second value", kAnalyze, good + " {}", 1,
       error_record("解析基线输入失败: trailing characters at line 1 column " +
                    std::to_string(good.size() + 2))},
      {"schema 2", kAnalyze, json::to_compact(schema_two), 1,
       error_record("不支持的 baseline schema 2")},
      {"one sample", kAnalyze, json::to_compact(one_sample), 1, error_record("至少需要两个样本")},
      {"compare input that is an object", kCompare, "{}", 1,
       error_record(
           "解析基线报告集合失败: invalid type: map, expected a sequence at line 1 column 0")},
      {"compare input of []", kCompare, " [ ] ", 0,
       "{\n  \"accepted_runs\": 0,\n  \"temperature_median_range_c\": null,\n"
       "  \"temperature_median_cv_pct\": null,\n  \"clock_ratio_range\": null,\n"
       "  \"repeatable\": false\n}"},
      {"missing compare input", kCompare, "<none>", 1,
       error_record("读取基线报告集合失败: 系统找不到指定的文件。 (os error 2)")},
  };
  for (const InputCase& c : cases) {
    // Both files are removed before each row, so neither the input nor the output of the row
    // before can stand in for this one. Removing a file that is not there is no error.
    std::filesystem::remove(in_);
    std::filesystem::remove(out_);
    if (c.input != "<none>") write_host_file(in_, c.input);
    EXPECT_EQ(run(c.mode, in_, out_).exit_code, c.exit_code) << c.name;
    EXPECT_EQ(read_host_file(out_), c.output) << c.name;
  }
}

TEST_F(BaselineModesTest, AMissingOutputFolderOrValueLeavesNoFile) {
  write_host_file(in_, capture_text());
  // The capture is valid input only for the analysis, but all three modes must end alike: whether
  // a report or an error record was due, the folder for it is missing.
  for (const char* mode : {kAnalyze, kCompare, kSimulate}) {
    const std::string out = root_ + "/missing/out.json";
    // Called without run(), which expects an empty stderr. Here stderr is the one place left for
    // the message, as the record has no file to go to.
    const auto unwritten = runner_->run({mode, in_, out});
    EXPECT_EQ(unwritten.exit_code, 1) << mode;
    EXPECT_NE(unwritten.stderr_data.find(std::string(mode) + ": the error record cannot be written to " + out + ": "),
              std::string::npos)
        << unwritten.stderr_data;
    EXPECT_FALSE(host_file_exists(out)) << mode;
    // The missing folder must not be created on the way to a failed write.
    EXPECT_FALSE(host_file_exists(root_ + "/missing")) << mode;
    // The switch with one value only.
    const auto lone = runner_->run({mode, out_});
    EXPECT_EQ(lone.exit_code, 2) << mode;
    EXPECT_FALSE(host_file_exists(out_)) << mode;
  }
}

// A pause on the way, a failure and a fuse: the report is the simulation's own,
// pretty, as the front-end command answers it.
constexpr const char* kSimulation =
    R"({"config":{"stock_floor":0,"lower_bound":0,"upper_bound":25,"coarse_step":10,)"
    R"("fine_step":2,"safety_margin":1,"max_attempts":5,"max_consecutive_failures":2},)"
    R"("outcomes":[{"Passed":{"score":1}},"Interrupted",{"Passed":{"score":2}},)"
    R"({"Failed":{"reason":"蓝屏"}},{"Passed":{"score":3}},{"Passed":{"score":3}},"Crashed"]})";

TEST_F(BaselineModesTest, TheSearchSimulationWritesTheSessionOrItsRecord) {
  // The expected session is computed in this process by the simulation's own function, so the test
  // covers how the mode reads, runs and writes it, not whether the search decides well.
  auto expected = tuning::simulate_search_session(
      json::decode_text<tuning::SearchSimulationInput>(kSimulation).value());
  ASSERT_TRUE(expected);
  // One of the seven outcomes must be left over, which shows that the session ended by itself
  // before its input ran out.
  EXPECT_EQ(expected->remaining_outcomes, 1u);
  write_host_file(in_, kSimulation);
  EXPECT_EQ(run(kSimulate, in_, out_).exit_code, 0);
  EXPECT_EQ(read_host_file(out_), json::to_pretty(*expected));

  // The replaced text is 16 characters long: 14 for the quoted key, then the colon and the digit.
  // The position comes from a second, equal copy of the string, so it holds for the first.
  const std::string config_zero =
      std::string(kSimulation).replace(std::string(kSimulation).find("\"max_attempts\":5"), 16,
                                       "\"max_attempts\":0");
  // The column is again in bytes: the input is a single line of n bytes, the blank is n + 1 and
  // the "x" n + 2.
  const InputCase cases[] = {
      {"missing input", kSimulate, "<none>", 1,
       error_record("读取搜索模拟输入失败: 系统找不到指定的文件。 (os error 2)")},
      {"text after the input", kSimulate, std::string(kSimulation) + " x", 1,
       error_record("解析搜索模拟输入失败: trailing characters at line 1 column " +
                    std::to_string(std::string(kSimulation).size() + 2))},
      {"refused configuration", kSimulate, config_zero, 1,
       error_record("搜索范围、步长、安全余量或熔断参数无效")},
  };
  for (const InputCase& c : cases) {
    std::filesystem::remove(in_);
    std::filesystem::remove(out_);
    if (c.input != "<none>") write_host_file(in_, c.input);
    EXPECT_EQ(run(c.mode, in_, out_).exit_code, c.exit_code) << c.name;
    EXPECT_EQ(read_host_file(out_), c.output) << c.name;
  }
}

// A file larger than the machine could ever hold fails the read with os error 8; the
// process neither aborts nor tries to take the memory. The file is sparse: it takes
// no room on the disk.
TEST_F(BaselineModesTest, AnInputTooLargeToHoldFailsTheRead) {
  // The file has to exist before it can be resized. The shift is done in uintmax_t because 2^42,
  // about 4.4 trillion bytes, does not fit a 32-bit int.
  write_host_file(in_, "");
  std::filesystem::resize_file(in_, std::uintmax_t{1} << 42);
  // Going through run() also checks that nothing reaches stderr, so the failure must come back as
  // an ordinary error record.
  EXPECT_EQ(run(kAnalyze, in_, out_).exit_code, 1);
  EXPECT_EQ(read_host_file(out_),
            error_record("读取基线输入失败: 存储空间不足，无法处理此命令。 (os error 8)"));
}

}  // namespace
}  // namespace kova
