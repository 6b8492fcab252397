// "--hardware-sensor-log-check", "--hardware-sensor-log-align" and
// "--hardware-stability-evaluate" on the built executable: the output of a real run,
// and the exit code and error record for each way an input or the output fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"
#include "tuning/baseline/analysis.h"
#include "tuning/stability_records.h"
#include "unit/tuning/baseline_fixture.h"

namespace kova {
namespace {

using testing::error_record;
using testing::host_file_exists;
using testing::read_host_file;
using testing::write_host_file;
namespace baseline = tuning::baseline;

// Three modes of the executable run as processes of their own on files in a scratch folder, and
// the files they write are compared as exact text or as compact JSON. The fixture's run demands
// that both standard streams stay empty, so a failure shows in the exit code and in the record
// written in place of the output. The alignment inputs come from one capture: matching_csv derives
// its rows from the samples, which makes the timestamps meet. Cases within a test reuse the same
// paths, so each one rewrites or removes what the last one left.
constexpr const char* kCheck = "--hardware-sensor-log-check";
constexpr const char* kAlign = "--hardware-sensor-log-align";
constexpr const char* kEvaluate = "--hardware-stability-evaluate";
constexpr std::uint64_t kStart = 1'700'000'000'000;

// The good capture with a wall-clock start and no temperatures of its own.
baseline::BaselineCapture capture_without_temperatures() {
  baseline::BaselineCapture capture = baseline::testing::good_capture();
  // The log rows carry wall-clock times from the same start, so the capture needs it for the two
  // to be matched.
  capture.started_at_unix_ms = kStart;
  // Only the temperature is cleared, which leaves a gap for the log to fill. The capture keeps its
  // own power readings, so the test can tell filling from overwriting.
  for (auto& s : capture.samples) s.cpu_temperature_c.reset();
  return capture;
}

// One row per capture sample, 40 ms late, with a temperature and a power reading.
std::string matching_csv(const baseline::BaselineCapture& capture) {
  // The header has a byte order mark, a capital letter in two names, spaces around one and a CRLF
  // ending, and the alignment has to recognise the columns all the same.
  std::string csv = "\xEF\xBB\xBFTimestamp_ms, Temperature_C ,package_power_w\r\n";
  // A sample at 1000 ms gets the row time 1700000001040. The 40 ms is inside the tolerance of 250
  // and comes back as maximum_delta_ms.
  for (const auto& s : capture.samples)
    csv += std::to_string(kStart + s.elapsed_ms + 40) + ",61.5,99\r\n";
  return csv;
}

class OfflineEvidenceModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name is part of the folder name, which keeps the tests' files apart.
    root_ = testing::make_scratch_folder(std::string("evidence.") + info->name());
    runner_ = std::make_unique<testing::ModeRunner>(root_);
    capture_ = root_ + "/capture.json";
    csv_ = root_ + "/log.csv";
    out_ = root_ + "/out.json";
  }
  void TearDown() override {
    if (!HasFailure()) testing::remove_tree(root_);
  }
  // Suits the runs that leave both streams empty, failures with a written record included; a run
  // expected to print has to go through runner_ itself.
  int run(const std::vector<std::string>& args) {
    auto r = runner_->run(args);
    EXPECT_EQ(r.stdout_data, "");
    EXPECT_EQ(r.stderr_data, "");
    return r.exit_code;
  }
  void reset_files() {
    // Removing a path that does not exist is no error, so this works whichever of the files a case
    // has written.
    for (const auto& path : {capture_, csv_, out_}) std::filesystem::remove(path);
  }
  std::string root_, capture_, csv_, out_;
  std::unique_ptr<testing::ModeRunner> runner_;
};

TEST_F(OfflineEvidenceModesTest, TheCheckWritesItsReportAndRefusesBadLogs) {
  // The blank line is not counted, which leaves 3 rows. Temperature is present at 0 and 9999,
  // power at 5000 and 9999, so both ratios are 2/3. The span of 9999 ms is one short of the 10
  // seconds asked for.
  write_host_file(csv_,
                  "timestamp_ms,temperature_c,package_power_w\n0,50,\n\n5000,,90\n9999,51,91\n");
  // The old content is longer than the report, so a write that did not truncate the file would
  // leave a tail of x behind it.
  write_host_file(out_, std::string(5000, 'x'));
  EXPECT_EQ(run({kCheck, csv_, out_}), 0);
  // The path goes through the JSON writer so that it is escaped in the expected text as in the
  // report.
  EXPECT_EQ(
      read_host_file(out_),
      "{\n  \"schema_version\": 1,\n  \"source\": " + json::write_compact(json::Value(csv_)) +
          ",\n  \"rows\": 3,\n  \"start_timestamp_ms\": 0,\n  \"end_timestamp_ms\": 9999,\n"
          "  \"duration_ms\": 9999,\n  \"temperature_rows\": 2,\n  \"power_rows\": 2,\n"
          "  \"reported_clock_rows\": 0,\n  \"effective_clock_rows\": 0,\n"
          "  \"temperature_coverage_ratio\": 0.6666666666666666,\n"
          "  \"power_coverage_ratio\": 0.6666666666666666,\n"
          "  \"status\": \"insufficient_data\",\n  \"ready_for_alignment\": false,\n"
          "  \"issues\": [\n    \"日志持续时间少于 10 秒\",\n    \"温度覆盖率 66.7% 低于 90%\",\n"
          "    \"功耗覆盖率 66.7% 低于 90%\"\n  ]\n}");

  // A bad row: the error record replaces the output.
  write_host_file(csv_, "timestamp_ms,temperature_c\n1,45°C\n");
  EXPECT_EQ(run({kCheck, csv_, out_}), 1);
  EXPECT_EQ(read_host_file(out_), error_record("第 2 行 temperature_c 不是数字"));
  // A file too large to hold fails the read with os error 8 (the file is sparse).
  reset_files();
  write_host_file(csv_, "");
  // The shift needs the wide type, as 42 places do not fit a 32-bit int; the size is 4398046511104
  // bytes.
  std::filesystem::resize_file(csv_, std::uintmax_t{1} << 42);
  // The earlier record was removed above, so the one read next can only come from this run.
  EXPECT_EQ(run({kCheck, csv_, out_}), 1);
  EXPECT_EQ(read_host_file(out_),
            error_record("读取外部传感器 CSV 失败: 存储空间不足，无法处理此命令。 (os error 8)"));
}

TEST_F(OfflineEvidenceModesTest, TheAlignmentWritesCaptureReportAndBaselineInOrder) {
  const auto capture = capture_without_temperatures();
  write_host_file(capture_, json::to_compact(capture));
  write_host_file(csv_, matching_csv(capture));
  EXPECT_EQ(run({kAlign, capture_, csv_, out_}), 0);
  const std::string text = read_host_file(out_);
  ASSERT_TRUE(text.starts_with("{\n  \"capture\": {\n")) << text.substr(0, 200);
  EXPECT_FALSE(text.ends_with("\n"));
  const auto document = json::parse(text).value();
  // Members are compared by position, so a change in the order they are written in fails here even
  // if the content is the same.
  const auto& members = *document.as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "capture");
  EXPECT_EQ(members[1].key, "report");
  EXPECT_EQ(members[2].key, "baseline");

  const auto completed = json::decode<baseline::BaselineCapture>(members[0].value).value();
  // The adapter names both origins of the data, the capture's own and the log.
  EXPECT_EQ(completed.sensor_source.adapter, "pawnio_intel_msr_primary+external_csv");
  EXPECT_EQ(completed.sensor_source.version, "1");
  // Each temperature comes from the log's 61.5. The log's power of 99 is not taken, because the
  // samples already had 120 or 15.
  for (const auto& s : completed.samples) {
    EXPECT_EQ(s.cpu_temperature_c, 61.5);
    EXPECT_EQ(s.package_power_w, s.workload_active ? 120.0 : 15.0);  // kept
  }
  const std::size_t samples = capture.samples.size();
  // power_matches is 0 for that reason, yet the power coverage is 1.0, since the readings the
  // capture brought along count towards it.
  EXPECT_EQ(json::write_compact(members[1].value),
            R"({"schema_version":1,"sensor_ready":true,"temperature_coverage_ratio":1.0,)"
            R"("power_coverage_ratio":1.0,"source":)" +
                json::write_compact(json::Value(csv_)) +
                R"(,"tolerance_ms":250,"capture_samples":)" + std::to_string(samples) +
                R"(,"matched_samples":)" + std::to_string(samples) +
                R"(,"unmatched_samples":0,"temperature_matches":)" + std::to_string(samples) +
                R"(,"power_matches":0,"reported_clock_matches":0,"effective_clock_matches":0,)"
                R"("maximum_delta_ms":40})");
  // The expected baseline is analysed from the completed capture, not from the input, so it
  // includes the temperatures the log filled in.
  EXPECT_EQ(json::write_compact(members[2].value),
            json::to_compact(baseline::analyze_baseline(completed).value()));
}

TEST_F(OfflineEvidenceModesTest, AnAlignmentFailureGivesItsRecordAndALogFromZeroStillAligns) {
  const auto good = capture_without_temperatures();
  // The input is tried both as a baseline and as a live report, and the record carries both
  // reasons. The text is 20 characters long, so column 20 is its closing brace.
  write_host_file(capture_, R"({"schema_version":1})");
  write_host_file(csv_, matching_csv(good));
  EXPECT_EQ(run({kAlign, capture_, csv_, out_}), 1);
  EXPECT_EQ(read_host_file(out_),
            error_record("解析采样报告失败（基线: missing field `run_id` at line 1 column 20; "
                         "实时报告: missing field `capture` at line 1 column 20）"));
  // A log counting from 0 matches nothing, and the document is still written.
  reset_files();
  write_host_file(capture_, json::to_compact(good));
  // 0 and 1000 are about 1.7 million million ms away from the samples, far outside the tolerance.
  write_host_file(csv_, "timestamp_ms,temperature_c\n0,50\n1000,50\n");
  EXPECT_EQ(run({kAlign, capture_, csv_, out_}), 0);
  const auto document = json::parse(read_host_file(out_)).value();
  const auto& report = (*document.as_object())[1].value;
  EXPECT_EQ(json::write_compact(*report.find("sensor_ready")), "false");
  // With no match there is no delta to report, hence null; a 0 would claim an exact match.
  EXPECT_EQ(json::write_compact(*report.find("maximum_delta_ms")), "null");
}

// ---- stability evaluation ----------------------------------------------------------

// A workload report and the good capture's baseline report as an input document.
std::string stability_input(std::string_view workload_status = "Completed") {
  // The baseline half is a real analysis of the good capture, so the workload status is the one
  // thing a caller varies.
  const auto report = baseline::analyze_baseline(baseline::testing::good_capture()).value();
  return R"({"workload":{"schema_version":2,"status":")" + std::string(workload_status) +
         R"(","duration_ms":1,"elapsed_ms":1,"requested_workers":1,"completed_workers":1,)"
         R"("memory_bytes_per_worker":0,"iterations":7,"checksum":0,"memory_checks":3,)"
         R"("memory_mismatches":0,"checksum_mismatches":0},"baseline":)" +
         json::to_compact(report) + "}";
}

TEST_F(OfflineEvidenceModesTest, TheEvaluationWritesEvenARejectedVerdict) {
  const std::string in = root_ + "/in.json";
  write_host_file(in, stability_input("Cancelled") + "\n\n");
  // The exit code says that the evaluation ran and its report was written. The verdict is in the
  // document, so a rejected one still exits with 0.
  EXPECT_EQ(run({kEvaluate, in, out_}), 0);
  // The baseline stays valid; the one error issue, from the cancelled workload, goes with the
  // rejected status. Iterations 7 and checks 3 are carried over from the input.
  EXPECT_EQ(read_host_file(out_),
            "{\n  \"schema_version\": 1,\n  \"run_id\": \"run-1\",\n  \"status\": \"rejected\",\n"
            "  \"quality_score\": 80,\n  \"workload_status\": \"Cancelled\",\n"
            "  \"baseline_status\": \"valid\",\n  \"workload_iterations\": 7,\n"
            "  \"memory_checks\": 3,\n  \"sensor_coverage\": {\n    \"temperature_ratio\": 1.0,\n"
            "    \"power_ratio\": 1.0,\n    \"reported_clock_ratio\": 1.0,\n"
            "    \"effective_clock_ratio\": 1.0,\n    \"utilization_ratio\": 1.0,\n"
            "    \"background_cpu_ratio\": 1.0\n  },\n  \"issues\": [\n    {\n"
            "      \"code\": \"workload_cancelled\",\n      \"severity\": \"error\",\n"
            "      \"detail\": \"固定工作量被取消，结果不能用于稳定性结论\"\n    }\n  ]\n}");

  write_host_file(in, "\xEF\xBB\xBF" + stability_input());
  // The trailing newlines above were accepted, but a byte order mark is not: parsing stops at
  // column 1. The log reader, in contrast, takes one.
  EXPECT_EQ(run({kEvaluate, in, out_}), 1);
  EXPECT_EQ(read_host_file(out_),
            error_record("解析稳定性联合输入失败: expected value at line 1 column 1"));
  // The output folder does not exist: the write fails after the evaluation, the
  // record's too, and standard error says where it was to go.
  write_host_file(in, stability_input());
  const std::string nowhere = root_ + "/missing/out.json";
  // This calls the runner directly because run would fail the test on the expected text in
  // standard error. The input is good again, which leaves the missing folder as the cause.
  const auto unwritten = runner_->run({kEvaluate, in, nowhere});
  EXPECT_EQ(unwritten.exit_code, 1);
  EXPECT_NE(unwritten.stderr_data.find("the error record cannot be written to " + nowhere + ": "), std::string::npos)
      << unwritten.stderr_data;
  // The mode does not create the missing folder to make the write succeed.
  EXPECT_FALSE(host_file_exists(nowhere));
}

}  // namespace
}  // namespace kova
