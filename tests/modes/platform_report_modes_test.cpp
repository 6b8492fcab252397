// "--hardware-capability-report" and "--hardware-platform-report" on the built
// executable and the default PC: the exact documents, and the exit code and error
// record for each way an input or the output fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "json/json.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using testing::error_record;
using testing::host_file_exists;
using testing::read_host_file;
using testing::write_host_file;

constexpr const char* kCapability = "--hardware-capability-report";
constexpr const char* kPlatform = "--hardware-platform-report";

// Paths hang off this source file's own folder through __FILE__, so the golden files are found
// whatever the working directory of the test run.
std::string source_path(const char* relative) {
  return (std::filesystem::path(__FILE__).parent_path() / relative).string();
}

// The document with its one time-dependent line blanked.
std::string without_stamp(std::string document) {
  // The cut runs from the key up to the next comma, which stays: `"generated_at_unix":
  // 1700000123,` becomes `"generated_at_unix": 0,`. A document without the key comes back
  // unchanged, so a lost stamp shows up as a difference from the golden file.
  const auto at = document.find("\"generated_at_unix\": ");
  if (at == std::string::npos) return document;
  return document.replace(at, document.find(',', at) - at, "\"generated_at_unix\": 0");
}

// Each test gets a scratch folder named after it and a runner on that folder. in_ and out_ are
// just paths at first: a test creates the input itself and reads what the executable wrote to the
// output.
class PlatformReportModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = testing::make_scratch_folder(std::string("platform.") + info->name());
    runner_ = std::make_unique<testing::ModeRunner>(root_);
    in_ = root_ + "/in.json";
    out_ = root_ + "/out.json";
  }
  void TearDown() override {
    // A failed test keeps its folder, so the files it compared can be looked at.
    if (!HasFailure()) testing::remove_tree(root_);
  }
  // Expects silence on both streams, as a report or its error record goes to the output file. Runs
  // that should speak on standard error must call runner_ directly. Without faults the variable is
  // left out altogether, not set to an empty text.
  platform::ChildOutcome run(std::vector<std::string> args, const std::string& faults = "") {
    auto r = runner_->run(
        args, faults.empty() ? std::map<std::string, std::string>{}
                             : std::map<std::string, std::string>{{"KOVA_SIM_FAULTS", faults}});
    EXPECT_EQ(r.stdout_data, "");
    EXPECT_EQ(r.stderr_data, "");
    return r;
  }
  std::string root_, in_, out_;
  std::unique_ptr<testing::ModeRunner> runner_;
};

TEST_F(PlatformReportModesTest, TheCapabilityReportIsTheInventorysDocument) {
  write_host_file(out_, std::string(50000, 'x'));  // replaced whole
  EXPECT_EQ(run({kCapability, out_}).exit_code, 0);
  const std::string report = read_host_file(out_);
  // Had the new text been laid over the old without cutting the file, a leftover tail of x would
  // stand here instead of the brace.
  EXPECT_EQ(report.back(), '}');
  EXPECT_EQ(
      without_stamp(report),
      without_stamp(read_host_file(source_path("../unit/tuning/platform_baseline.golden.json"))));
  const auto parsed = json::parse(report);
  ASSERT_TRUE(parsed);
  // The comparison above blanks the stamp, so its value is checked here; a missing number counts
  // as 0 and fails.
  EXPECT_GT(parsed->find("generated_at_unix")->as_u64().value_or(0), 1'700'000'000u);

  // A failed write is the system's text alone; the record then takes its place. (The
  // process's first file opening is its start-up log's.)
  EXPECT_EQ(run({kCapability, out_}, "CreateFileW=112@1").exit_code, 1);
  // The record goes to the very path whose opening just failed. The fault therefore strikes one
  // opening, index 1 counted from 0, and lets the later one for the record through.
  EXPECT_EQ(read_host_file(out_), error_record("磁盘空间不足。 (os error 112)"));
  // No folder for it: no file at all, and standard error says where it was to go.
  const std::string nowhere = root_ + "/missing/out.json";
  const auto unwritten = runner_->run({kCapability, nowhere});
  EXPECT_EQ(unwritten.exit_code, 1);
  EXPECT_NE(unwritten.stderr_data.find("the error record cannot be written to " + nowhere + ": "), std::string::npos)
      << unwritten.stderr_data;
  EXPECT_FALSE(host_file_exists(nowhere));
  // On the machine's drive a missing folder is a missing path, as Windows says it.
  const auto no_folder = runner_->run({kCapability, "C:\\nope\\dir\\x.json"});
  EXPECT_EQ(no_folder.exit_code, 1);
  EXPECT_NE(no_folder.stderr_data.find(": 系统找不到指定的路径。 (os error 3)"), std::string::npos)
      << no_folder.stderr_data;
  // The switch without its value.
  std::filesystem::remove(out_);
  // The record of the failed write was still at out_, so it had to be removed for the absence
  // check below to mean anything. Wrong usage exits with 2, failed work with 1.
  EXPECT_EQ(run({kCapability}).exit_code, 2);
  // This mode takes two paths, input then output; a lone one is a usage error, and no record is
  // written to it.
  EXPECT_EQ(run({kPlatform, out_}).exit_code, 2);
  EXPECT_FALSE(host_file_exists(out_));
}

TEST_F(PlatformReportModesTest, ThePlatformReportOfEachBaselineVerdict) {
  const std::string valid = read_host_file(source_path("baseline_report.golden.json"));
  write_host_file(in_, valid);
  EXPECT_EQ(run({kPlatform, in_, out_}).exit_code, 0);
  const std::string golden = source_path("platform_report.golden.json");
  // With the variable set, to whatever value, the golden file is rewritten from this run and the
  // comparison below cannot fail; the field checks after it still can.
  if (std::getenv("KOVA_UPDATE_GOLDEN")) write_host_file(golden, read_host_file(out_));
  EXPECT_EQ(read_host_file(out_), read_host_file(golden));
  auto report = json::parse(read_host_file(out_));
  ASSERT_TRUE(report);
  EXPECT_EQ(*report->find("status")->as_string(), "not_recommended");
  EXPECT_EQ(report->find("recommendations")->as_array()->size(), 10u);
  EXPECT_EQ(report->find("constraints")->as_array()->size(), 3u);

  // The 7 covers the five letters and both quotes. The copy leaves `valid` itself untouched.
  const std::string rejected =
      std::string(valid).replace(valid.find("\"valid\""), 7, "\"rejected\"");
  write_host_file(in_, rejected);
  // A rejected baseline is still a readable input: the report is written with exit code 0, and the
  // verdict shows in its status and in one more constraint, 4 instead of 3.
  EXPECT_EQ(run({kPlatform, in_, out_}).exit_code, 0);
  report = json::parse(read_host_file(out_));
  ASSERT_TRUE(report);
  EXPECT_EQ(*report->find("status")->as_string(), "insufficient_data");
  EXPECT_EQ(*report->find("vendor")->as_string(), "intel");
  EXPECT_EQ(report->find("constraints")->as_array()->size(), 4u);
}

TEST_F(PlatformReportModesTest, EachFaultyBaselineGivesItsRecord) {
  const std::string valid = read_host_file(source_path("baseline_report.golden.json"));
  const std::string no_run_id = [&] {
    auto v = *json::parse(valid);
    json::Members kept;
    for (auto& m : *v.as_object())
      if (m.key != "run_id") kept.push_back(m);
    *v.as_object() = kept;
    // Compact output is a single line, and the parser misses the field when it reaches the closing
    // brace, so the expected column equals the text's length.
    return json::write_compact(v);
  }();
  struct Case {
    const char* name;
    std::string input;  // "<none>": no input file
    std::string faults;
    std::string output;
  };
  const Case cases[] = {
      {"missing input", "<none>", "",
       error_record("读取平台基线失败: 系统找不到指定的文件。 (os error 2)")},
      {"not UTF-8", "{\"run_id\":\"\xFF\"}", "",
       error_record("读取平台基线失败: stream did not contain valid UTF-8")},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, "",
       error_record("解析平台基线失败: expected value at line 1 column 1")},
      {"text after the report", valid + "\n x", "",
       error_record(
           "解析平台基线失败: trailing characters at line " +
           std::to_string(std::count(valid.begin(), valid.end(), '\n') + 2) + " column 2")},
      {"a required field missing", no_run_id, "",
       error_record("解析平台基线失败: missing field `run_id` at line 1 column " +
                                    std::to_string(no_run_id.size()))},
      // After the start-up log's opening (the input is read without one).
      {"the write fails", valid, "CreateFileW=112@1",
       error_record("写入平台报告失败: 磁盘空间不足。 (os error 112)")},
  };
  for (const Case& c : cases) {
    // Both files go before each case: an old input would spoil the missing-input case, and an old
    // record could pass for a new one. Removing a file that is not there is no error.
    std::filesystem::remove(in_);
    std::filesystem::remove(out_);
    if (c.input != "<none>") write_host_file(in_, c.input);
    EXPECT_EQ(run({kPlatform, in_, out_}, c.faults).exit_code, 1) << c.name;
    EXPECT_EQ(read_host_file(out_), c.output) << c.name;
  }
}

}  // namespace
}  // namespace kova
