// The console's offline CSV read into the diagnostic report's parse fields: small
// hand-written files, each showing one rule of the columns, the rows or the slowest
// frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measure/longframe/diagnostic_report.h"
#include "measure/presentmon/diagnostic_csv.h"
#include "support/sim_test.h"

namespace kova::measure {
namespace {

// The three columns after the stamp match the default tail of steady_rows(); a header with fewer
// columns needs a shorter tail.
const std::string kHeader = "FrameTime,CPUStartQPC,CPUBusy,CPUWait,PresentMode";

// `count` rows of 16.7 ms, one every 167,000 ticks from tick 1000.
std::string steady_rows(int count,
                        const std::string& tail = ",9.0,7.7,Hardware: Independent Flip") {
  // The tail begins with its own comma, so an empty one gives rows of just two fields. At 10 MHz,
  // 167,000 ticks are 16.7 ms, which makes the stamps agree with the frame times.
  std::string rows;
  for (int i = 0; i < count; ++i)
    rows += "16.7," + std::to_string(1000 + 167'000 * i) + tail + "\n";
  return rows;
}

class DiagnosticCsv : public testing::SimTest {
 protected:
  // Goes through a real file and the platform, as the analysis does. The path is the same for each
  // call, so a second parse in one test replaces the first file.
  Result<LongFrameDiagnosticReport> parse(const std::string& text) {
    const std::string path = root_ + "/diagnostic-1-2.csv";
    testing::write_host_file(path, text);
    return parse_diagnostic_csv(platform(), path);
  }
};

struct RefusedCase {
  const char* name;
  std::string csv;
  // The whole message, not a prefix as in the console's failure cases.
  std::string message;
};

class RefusedCsv : public DiagnosticCsv, public ::testing::WithParamInterface<RefusedCase> {};

// The rows with a bad stamp follow 30 good ones, so the refusal comes from that single row and not
// from too few samples. A usable frame time without a usable stamp voids the whole file instead of
// being skipped. 18446744073709551616 is one past the largest 64-bit value. Of the 14 names in the
// unknown header, the message lists the first 12, A to L.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCsv,
    ::testing::Values(
        RefusedCase{"empty", "", "诊断 CSV 为空"},
        RefusedCase{"no_frame_time_column", "A,B,C,D,E,F,G,H,I,J,K,L,M,N\n" + steady_rows(30),
                    "诊断 CSV 缺少官方帧时间列 FrameTime/MsBetweenPresents；实际表头：A, B, C, D, "
                    "E, F, G, H, I, J, K, L"},
        RefusedCase{"no_qpc_column", "FrameTime,CPUStart\n" + steady_rows(30, ""),
                    "诊断 CSV 缺少 CPUStartQPC，无法建立长帧时间线"},
        RefusedCase{"29_rows", kHeader + "\n" + steady_rows(29), "有效诊断帧样本不足：29 帧"},
        RefusedCase{"empty_qpc", kHeader + "\n" + steady_rows(30) + "16.7,,1,1,x\n",
                    "诊断 CSV 存在有效帧但缺少 CPUStartQPC，结果已作废"},
        RefusedCase{"missing_qpc_field", kHeader + "\n" + steady_rows(30) + "16.7\n",
                    "诊断 CSV 存在有效帧但缺少 CPUStartQPC，结果已作废"},
        RefusedCase{"lone_plus_qpc", kHeader + "\n" + steady_rows(30) + "16.7,+,1,1,x\n",
                    "诊断 CSV 存在有效帧但缺少 CPUStartQPC，结果已作废"},
        RefusedCase{"negative_qpc", kHeader + "\n" + steady_rows(30) + "16.7,-5,1,1,x\n",
                    "诊断 CSV 存在有效帧但缺少 CPUStartQPC，结果已作废"},
        RefusedCase{"qpc_past_64_bits",
                    kHeader + "\n" + steady_rows(30) + "16.7,18446744073709551616,1,1,x\n",
                    "诊断 CSV 存在有效帧但缺少 CPUStartQPC，结果已作废"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(RefusedCsv, AnswersItsMessage) {
  auto report = parse(GetParam().csv);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, GetParam().message);
}

// Names are matched without their padding and letter case, also when the line ends in \r\n. The 30
// rows are the smallest accepted number, the other side of the refused 29.
TEST_F(DiagnosticCsv, LowerCasePaddedHeadersAreFound) {
  auto report = parse(" msbetweenpresents , cpustartqpc \r\n" + steady_rows(30, ""));
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->sample_count, 30u);
  EXPECT_EQ(report->frame_origin_qpc, 1000u);
  // With only the two required columns present, all eight stage metrics are reported as missing,
  // and the parse still succeeds.
  EXPECT_EQ(report->unavailable_metrics.size(), 8u);
  EXPECT_EQ(report->attribution, "本轮未发现统计异常事件或 ≥50 ms 明显长帧");
}

TEST_F(DiagnosticCsv, FrameTimesOutsideTheRangeAreSkippedAndTheEndsKept) {
  // The first five rows are dropped although their stamps 5 to 9 are good; 0.001 and 5000 are the
  // inclusive ends and stay, giving 30 + 2 = 32. Stamps 5 and 6 lie below the expected origin 7,
  // so the test also shows that dropped rows do not move the origin.
  const std::string extra =
      "0.0005,5,1,1,x\n5000.5,6,1,1,x\nnan,7,1,1,x\n-1,8,1,1,x\nabc,9,1,1,x\n"
      "0.001,+007,1,1,x\n5000,11,1,1,x\n";
  auto report = parse(kHeader + "\n" + steady_rows(30) + extra);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->sample_count, 32u);
  EXPECT_EQ(report->timeline_sample_count, 32u);
  EXPECT_EQ(report->max_frame_ms, 5000);
  // "+007" is tick 7, the smallest stamp of the timeline.
  EXPECT_EQ(report->frame_origin_qpc, 7u);
}

TEST_F(DiagnosticCsv, AQuotedCommaShiftsTheRowsColumns) {
  // The quoted name's commas move every later field: "20" is read as the frame
  // time and '5000"' as the QPC stamp, which is none, so the row voids the result.
  const std::string header = "Application,FrameTime,CPUStartQPC\n";
  // Thirty good rows, so that dropping the extra one still leaves enough samples.
  std::string rows;
  for (int i = 0; i < 30; ++i)
    rows += "game," + std::string("16.7,") + std::to_string(1000 + i) + "\n";
  auto shifted = parse(header + rows + "\"Game,20,5000\",16.7,100\n");
  ASSERT_FALSE(shifted);
  EXPECT_EQ(shifted.error().message, "诊断 CSV 存在有效帧但缺少 CPUStartQPC，结果已作废");
  // Shifted onto a field that is no number (' Inc"'), the row is dropped.
  auto dropped = parse(header + rows + "\"Game, Inc\",16.7,5\n");
  ASSERT_TRUE(dropped) << dropped.error().message;
  EXPECT_EQ(dropped->sample_count, 30u);
}

TEST_F(DiagnosticCsv, TheLaterOfEqualMaximaGivesTheStageFields) {
  const std::string header =
      "FrameTime,CPUStartQPC,CPUBusy,CPUWait,GPUBusy,GPUWait,DisplayLatency,PresentMode\n";
  std::string rows;
  for (int i = 0; i < 30; ++i)
    rows += "16.7," + std::to_string(1000 + 167'000 * i) + ",8,8,10,6,20,Composed: Flip\n";
  // This earlier 80 ms row differs in every stage value, so a mix-up of the two maxima shows in
  // each check below.
  rows += "80," + std::to_string(10'000'000) + ",10,60,15,5,90,Composed: Flip\n";
  // The padding around 50 and the present mode must be trimmed: the number has to parse and the
  // text has to compare equal.
  rows += "80," + std::to_string(20'000'000) + ",20,6, 50 ,4,85, Hardware: Independent Flip \n";
  auto report = parse(header + rows);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->cpu_busy_ms, 20);
  EXPECT_EQ(report->cpu_wait_ms, 6);
  EXPECT_EQ(report->gpu_busy_ms, 50);
  EXPECT_EQ(report->gpu_wait_ms, 4);
  EXPECT_EQ(report->display_latency_ms, 85);
  // A column that the header lacks gives no value, not zero.
  EXPECT_EQ(report->gpu_time_ms, std::nullopt);
  EXPECT_EQ(report->present_mode, "Hardware: Independent Flip");
  // gpu busy 50 > 1.25 × gpu wait 4: the GPU worked.
  EXPECT_EQ(report->attribution, "GPU 工作相关");
  EXPECT_EQ(report->max_frame_ms, 80);
  // Both lists keep a fixed order of their own, and together they name all eight metrics: six here
  // and two below.
  EXPECT_EQ(report->available_metrics,
            (std::vector<std::string>{"CPU 工作", "CPU 等待", "GPU 工作", "GPU 等待", "显示延迟",
                                      "Present 模式"}));
  EXPECT_EQ(report->unavailable_metrics, (std::vector<std::string>{"GPU 时间", "GPU 延迟"}));
}

TEST_F(DiagnosticCsv, StatisticsAndFrequencyComeFromTheRowsAndTheCounter) {
  // 40 rows: 1 ms to 40 ms in file order.
  std::string rows;
  // The stamps are only 100 ticks apart and do not match the frame times. The statistics use the
  // frame time column, not differences between stamps.
  for (int i = 1; i <= 40; ++i) rows += std::to_string(i) + "," + std::to_string(100 * i) + "\n";
  auto report = parse("FrameTime,CPUStartQPC\n" + rows);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->qpc_frequency_hz, 10'000'000u);
  // The nearest-rank median of 40 sorted values is the 21st.
  EXPECT_EQ(report->median_frame_ms, 21);
  EXPECT_EQ(report->max_frame_ms, 40);
  // Only five windows come out of the 40 rows, the slowest frame first.
  EXPECT_EQ(report->long_frame_windows.size(), 5u);
  EXPECT_EQ(report->long_frame_windows.front().frame_ms, 40);

  // The CSV holds no tick frequency, so it is read from the platform's counter. If that read
  // fails, the parse fails too, even with good rows.
  faults().fail_next("QueryPerformanceFrequency", 87);
  auto no_frequency = parse("FrameTime,CPUStartQPC\n" + rows);
  ASSERT_FALSE(no_frequency);
  EXPECT_EQ(no_frequency.error().message.rfind("读取 QPC 频率失败: ", 0), 0u);
}

TEST(StageMetric, FirstNameThenSecondAndOnlyUsableValues) {
  // Both spellings of the first metric are present, with the second choice standing first, to show
  // that the order of names decides and not the order of columns.
  const std::vector<std::string_view> headers = {"MsCPUBusy", "cpubusy", "GPUWait"};
  const std::array<const char*, 2> cpu_busy = {"CPUBusy", "MsCPUBusy"};
  const std::array<const char*, 2> gpu_wait = {"GPUWait", "MsGPUWait"};
  const std::array<const char*, 2> gpu_time = {"GPUTime", "MsGPUTime"};
  struct Case {
    std::vector<std::string_view> fields;
    std::optional<double> cpu_busy, gpu_wait;
  };
  // Zero is a usable value, while negative, infinite and non-numeric ones are not. Once "cpubusy"
  // is chosen there is no way back: in the rows with "inf" or with missing fields, the 1 under
  // MsCPUBusy is not used instead.
  const Case cases[] = {
      {{"1", " 2 ", "3"}, 2, 3},  // "cpubusy" is the first name's column
      {{"1", "0", "-1"}, 0, std::nullopt},
      {{"1", "inf", "x"}, std::nullopt, std::nullopt},
      {{"1"}, std::nullopt, std::nullopt},  // fields run out
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_stage_metric(c.fields, headers, cpu_busy), c.cpu_busy);
    EXPECT_EQ(read_stage_metric(c.fields, headers, gpu_wait), c.gpu_wait);
    EXPECT_EQ(read_stage_metric(c.fields, headers, gpu_time), std::nullopt);
  }
}

}  // namespace
}  // namespace kova::measure
