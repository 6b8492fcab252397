// The check, align and evaluate modes on the simulated machine's files: each way an
// input or the output fails gives its message and leaves the output alone. (The
// executable's own runs, exit codes and error records are in tests/modes.)
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "support/sim_test.h"
#include "tuning/baseline/analysis.h"
#include "tuning/sensor_log/offline_modes.h"
#include "tuning/stability_evaluation.h"
#include "unit/tuning/baseline_fixture.h"

namespace kova::tuning {
namespace {

using testing::host_file_exists;
using testing::write_host_file;

constexpr std::uint64_t kStart = 1'700'000'000'000;
const std::string kFolder = "C:\\Users\\Player\\AppData\\Local\\Temp\\";
const std::string kCapture = kFolder + "capture.json";
const std::string kCsv = kFolder + "log.csv";
const std::string kInput = kFolder + "in.json";
const std::string kOutput = kFolder + "out.json";
constexpr const char* kNone = "<none>";

baseline::BaselineCapture capture_with_start() {
  auto capture = baseline::testing::good_capture();
  capture.started_at_unix_ms = kStart;
  return capture;
}

std::string matching_csv(const baseline::BaselineCapture& capture) {
  std::string csv = "timestamp_ms,temperature_c\n";
  for (const auto& s : capture.samples) csv += std::to_string(kStart + s.elapsed_ms) + ",60\n";
  return csv;
}

class OfflineEvidenceModeFailuresTest : public testing::SimTest {
 protected:
  void plant(const std::string& path, const std::string& content) {
    if (content != kNone) write_host_file(path, content);
  }
  // The mode's message; the output file must not exist afterwards. (For an output
  // folder that does not exist the system's text follows the write words.)
  std::string message_of(Result<void> outcome) {
    EXPECT_FALSE(outcome);
    EXPECT_FALSE(host_file_exists(kOutput));
    return outcome ? "" : outcome.error().message;
  }
};

TEST_F(OfflineEvidenceModeFailuresTest, TheCheck) {
  struct Case {
    const char* name;
    std::string csv;
    std::string message;
  };
  const Case cases[] = {
      {"missing file", kNone, "读取外部传感器 CSV 失败: 系统找不到指定的文件。 (os error 2)"},
      {"UTF-16 export", std::string("\xFF\xFEt\0i\0m\0e\0", 10),
       "读取外部传感器 CSV 失败: stream did not contain valid UTF-8"},
      {"bad row", "timestamp_ms,temperature_c\n1,45°C\n", "第 2 行 temperature_c 不是数字"},
      {"header alone", "timestamp_ms\n", "外部传感器 CSV 没有数据行"},
  };
  for (const Case& c : cases) {
    const std::string csv = kFolder + c.name + ".csv";
    plant(csv, c.csv);
    EXPECT_EQ(message_of(sensor_log::run_hardware_sensor_log_check(platform().files, csv, kOutput)),
              c.message)
        << c.name;
  }
  write_host_file(kCsv, "timestamp_ms\n1\n");
  EXPECT_TRUE(message_of(sensor_log::run_hardware_sensor_log_check(platform().files, kCsv,
                                                                   kFolder + "missing\\out.json"))
                  .starts_with("写入传感器预检报告失败: "));
}

TEST_F(OfflineEvidenceModeFailuresTest, TheAlignment) {
  const auto good = capture_with_start();
  auto one_sample = good;
  one_sample.samples.resize(1);
  auto no_start = good;
  no_start.started_at_unix_ms.reset();
  const std::string neither = R"({"schema_version":1})";
  const std::string baseline_error =
      json::error_into_message(baseline::deserialize_baseline_capture(neither).error());
  struct Case {
    const char* name;
    std::string capture;
    std::string csv;
    std::string message;
  };
  const Case cases[] = {
      {"missing capture", kNone, matching_csv(good),
       "读取基线采样失败: 系统找不到指定的文件。 (os error 2)"},
      {"neither form", neither, matching_csv(good),
       "解析采样报告失败（基线: " + baseline_error +
           "; 实时报告: missing field `capture` at line 1 column 20）"},
      {"missing CSV", json::to_compact(good), kNone,
       "读取外部传感器 CSV 失败: 系统找不到指定的文件。 (os error 2)"},
      {"bad CSV", json::to_compact(good), "timestamp_ms\n5\n5\n",
       "第 3 行 timestamp_ms 必须严格递增"},
      {"no start", json::to_compact(no_start), matching_csv(good),
       "采样报告缺少 started_at_unix_ms，拒绝进行绝对时间对齐"},
      {"analysis refusal", json::to_compact(one_sample), matching_csv(good), "至少需要两个样本"},
  };
  for (const Case& c : cases) {
    const std::string capture = kFolder + c.name + ".json";
    const std::string csv = kFolder + c.name + ".csv";
    plant(capture, c.capture);
    plant(csv, c.csv);
    EXPECT_EQ(message_of(sensor_log::run_hardware_sensor_log_align(platform().files, capture, csv,
                                                                   kOutput)),
              c.message)
        << c.name;
  }
  EXPECT_EQ(baseline_error, "missing field `run_id` at line 1 column 20");
  write_host_file(kCapture, json::to_compact(good));
  write_host_file(kCsv, matching_csv(good));
  EXPECT_TRUE(message_of(sensor_log::run_hardware_sensor_log_align(platform().files, kCapture, kCsv,
                                                                   kFolder + "missing\\out.json"))
                  .starts_with("写入传感器对齐报告失败: "));
}

std::string stability_input(std::string_view workload_status = "Completed") {
  const auto report = baseline::analyze_baseline(baseline::testing::good_capture()).value();
  return R"({"workload":{"schema_version":2,"status":")" + std::string(workload_status) +
         R"(","duration_ms":1,"elapsed_ms":1,"requested_workers":1,"completed_workers":1,)"
         R"("memory_bytes_per_worker":0,"iterations":7,"checksum":0,"memory_checks":3,)"
         R"("memory_mismatches":0,"checksum_mismatches":0},"baseline":)" +
         json::to_compact(report) + "}";
}

TEST_F(OfflineEvidenceModeFailuresTest, ALiveReportAlignsAsItsCapture) {
  const auto good = capture_with_start();
  const std::string live =
      R"({"schema_version":3,"capture":)" + json::to_compact(good) +
      R"(,"session":{"schema_version":1,"run_id":"run-1","phase":"completed","samples":145},)"
      R"("sensor_errors":0,"sampled_points":145,"core_attribution":{"core_count":8,)"
      R"("sampled_points":145,"candidates":[],"confidence":"none"}})";
  write_host_file(kCsv, matching_csv(good));
  write_host_file(kCapture, json::to_compact(good));
  ASSERT_TRUE(sensor_log::run_hardware_sensor_log_align(platform().files, kCapture, kCsv, kOutput));
  const std::string from_capture = testing::read_host_file(kOutput);
  write_host_file(kCapture, live);
  ASSERT_TRUE(sensor_log::run_hardware_sensor_log_align(platform().files, kCapture, kCsv, kOutput));
  EXPECT_EQ(testing::read_host_file(kOutput), from_capture);
}

TEST_F(OfflineEvidenceModeFailuresTest, TheEvaluation) {
  const std::string good = stability_input();
  std::string quality_256 = good;
  const auto score_at = quality_256.find("\"quality_score\":");
  quality_256.replace(score_at, quality_256.find(',', score_at) - score_at,
                      "\"quality_score\":256");
  struct Case {
    const char* name;
    std::string input;
    std::string message_start;
  };
  const Case cases[] = {
      {"missing input", kNone, "读取稳定性联合输入失败: 系统找不到指定的文件。 (os error 2)"},
      {"byte-order mark", "\xEF\xBB\xBF" + good,
       "解析稳定性联合输入失败: expected value at line 1 column 1"},
      {"a second value", good + " {}", "解析稳定性联合输入失败: trailing characters at line 1"},
      {"no baseline", good.substr(0, good.find(",\"baseline\"")) + "}",
       "解析稳定性联合输入失败: missing field `baseline`"},
      {"completed", stability_input("completed"),
       "解析稳定性联合输入失败: unknown variant `completed`, expected one of `Completed`"},
      {"quality 256", quality_256,
       "解析稳定性联合输入失败: invalid value: integer `256`, expected u8"},
  };
  for (const Case& c : cases) {
    const std::string input = kFolder + c.name + ".json";
    plant(input, c.input);
    const std::string message =
        message_of(run_hardware_stability_evaluate(platform().files, input, kOutput));
    EXPECT_TRUE(message.starts_with(c.message_start)) << c.name << ": " << message;
  }
  // The write fails after the input was read and evaluated.
  write_host_file(kInput, good + "\n\r\n");
  EXPECT_TRUE(message_of(run_hardware_stability_evaluate(platform().files, kInput,
                                                         kFolder + "missing\\out.json"))
                  .starts_with("写入稳定性联合报告失败: "));
}

}  // namespace
}  // namespace kova::tuning
