// The external sensor CSV reader (each message and its edge cases), the preflight
// check of a log, and the alignment of a log with a capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "json/json.h"
#include "tuning/sensor_log/alignment.h"
#include "tuning/sensor_log/external_log.h"
#include "tuning/sensor_log/preflight.h"

namespace kova::tuning::sensor_log {
namespace {

// "" when the text reads, otherwise the reader's message.
std::string csv_refusal(std::string_view text) {
  auto log = parse_external_sensor_csv(text, "log.csv");
  // Success and failure are folded into one string, so the case table can check both with a single
  // comparison: an expected "" means the text must read.
  return log ? "" : log.error().message;
}

// A failed parse is recorded and an empty log comes back, so a caller must check the row count
// before it indexes rows. The streamed message is evaluated when the expectation fails, which is
// why calling error() on it there is valid.
ExternalSensorLog read_csv(std::string_view text) {
  auto log = parse_external_sensor_csv(text, "log.csv");
  EXPECT_TRUE(log) << log.error().message << "\n" << text;
  return log.value_or(ExternalSensorLog{});
}

// A one-row log whose temperature cell is `cell`.
std::string temperature_csv(std::string_view cell) {
  // The cell is pasted in unescaped, so a comma or newline in it would change the shape of the
  // row. The single data row is row 2 in messages, because the header counts as row 1.
  return "timestamp_ms,temperature_c\n1," + std::string(cell) + "\n";
}
// The temperature is fixed at 50, inside the accepted range, so a refusal of this text can come
// from the timestamp cell alone.
std::string timestamp_csv(std::string_view cell) {
  return "timestamp_ms,temperature_c\n" + std::string(cell) + ",50\n";
}

// Row numbers in the messages count the header as row 1 and skip blank lines. In
// "timestamp_ms\n1\n\n2\n\r\nx\n" the header is row 1, the values 1 and 2 are rows 2 and 3, and x
// is row 4, although it stands on the seventh physical line if the two blank ones are counted with
// a final empty one.
TEST(ExternalSensorCsvTest, EachMessageAndEdgeCase) {
  struct Case {
    const char* name;
    std::string text;
    std::string refusal;  // "" when the text reads
  };
  // Limits are inclusive and tested on both sides: 130 reads and 130.01 does not, 2000 W reads and
  // 2000.5 does not. -0 passes since it compares equal to 0, while -0.5 is below the range. 1e400
  // overflows to the infinity message, but 1e-400 underflows and still reads. Quotes have no
  // special meaning: "4,5" in quotes splits at its comma, so the temperature cell starts with a
  // quote and is not a number. A row may have more cells than the header, never fewer.
  const Case cases[] = {
      {"nothing", "", "外部传感器 CSV 为空"},
      {"blank lines only", " \n\t\r\n\u3000\n\r\n", "外部传感器 CSV 为空"},
      {"header alone", "timestamp_ms,temperature_c\n\n", "外部传感器 CSV 没有数据行"},
      {"no timestamp column", "time,temperature_c\n1,2\n",
       "外部传感器 CSV 缺少必需列 timestamp_ms"},
      {"BOM after a blank", " \xEF\xBB\xBFtimestamp_ms\n1\n",
       "外部传感器 CSV 缺少必需列 timestamp_ms"},
      {"two BOMs and padded mixed-case names",
       "\xEF\xBB\xBF\xEF\xBB\xBF Timestamp_MS , Temperature_C \n1,2\n", ""},
      {"CRLF lines", "timestamp_ms,temperature_c\r\n1,2\r\n2,3\r\n", ""},
      {"row numbers skip blank lines", "\n timestamp_ms,a,b\n\n \n1,2\n", "第 2 行列数不足"},
      {"third data row", "timestamp_ms\n1\n\n2\n\r\nx\n", "第 4 行 timestamp_ms 不是非负整数"},
      {"header ending in a comma", "timestamp_ms,temperature_c,\n1,2\n", "第 2 行列数不足"},
      {"header ending in a comma, rows too", "timestamp_ms,temperature_c,\n1,2,\n", ""},
      {"extra cells", "timestamp_ms\n1,2,3,x\n", ""},
      {"timestamp +1500", timestamp_csv("+1500"), ""},
      {"timestamp at the u64 maximum", timestamp_csv("18446744073709551615"), ""},
      {"timestamp 2^64", timestamp_csv("18446744073709551616"),
       "第 2 行 timestamp_ms 不是非负整数"},
      {"timestamp -1", timestamp_csv("-1"), "第 2 行 timestamp_ms 不是非负整数"},
      {"timestamp 1.5", timestamp_csv("1.5"), "第 2 行 timestamp_ms 不是非负整数"},
      {"timestamp 1e3", timestamp_csv("1e3"), "第 2 行 timestamp_ms 不是非负整数"},
      {"timestamp empty", timestamp_csv(""), "第 2 行 timestamp_ms 不是非负整数"},
      {"timestamp a lone sign", timestamp_csv("+"), "第 2 行 timestamp_ms 不是非负整数"},
      {"timestamp ++1", timestamp_csv("++1"), "第 2 行 timestamp_ms 不是非负整数"},
      {"equal timestamps", "timestamp_ms\n5\n6\n6\n", "第 4 行 timestamp_ms 必须严格递增"},
      {"falling timestamps", "timestamp_ms\n5\n4\n", "第 3 行 timestamp_ms 必须严格递增"},
      {"temperature 130", temperature_csv("130"), ""},
      {"temperature -0", temperature_csv("-0"), ""},
      {"temperature 0", temperature_csv("0"), ""},
      {"temperature 1.5e1", temperature_csv("1.5e1"), ""},
      {"temperature .5 and 5.", "timestamp_ms,temperature_c\n1,.5\n2,5.\n", ""},
      {"temperature +45", temperature_csv("+45"), ""},
      {"temperature 130.01", temperature_csv("130.01"), "第 2 行 temperature_c 超出允许范围"},
      {"temperature -0.5", temperature_csv("-0.5"), "第 2 行 temperature_c 超出允许范围"},
      {"temperature NaN", temperature_csv("NaN"), "第 2 行 temperature_c 不能是 NaN 或无穷"},
      {"temperature inf", temperature_csv("inf"), "第 2 行 temperature_c 不能是 NaN 或无穷"},
      {"temperature -Infinity", temperature_csv("-Infinity"),
       "第 2 行 temperature_c 不能是 NaN 或无穷"},
      {"temperature beyond a double", temperature_csv("1e400"),
       "第 2 行 temperature_c 不能是 NaN 或无穷"},
      {"temperature below a double", temperature_csv("1e-400"), ""},
      {"temperature 45°C", temperature_csv("45°C"), "第 2 行 temperature_c 不是数字"},
      {"temperature quoted", temperature_csv("\"45\""), "第 2 行 temperature_c 不是数字"},
      {"temperature hexadecimal", temperature_csv("0x10"), "第 2 行 temperature_c 不是数字"},
      {"temperature a lone point", temperature_csv("."), "第 2 行 temperature_c 不是数字"},
      {"temperature 1e", temperature_csv("1e"), "第 2 行 temperature_c 不是数字"},
      {"temperature nan(1)", temperature_csv("nan(1)"), "第 2 行 temperature_c 不是数字"},
      {"power 2000 and 2000.5", "timestamp_ms,package_power_w\n1,2000\n2,2000.5\n",
       "第 3 行 package_power_w 超出允许范围"},
      {"clock 100000 and 100001",
       "timestamp_ms,reported_clock_mhz,effective_clock_mhz\n1,100000,100000\n2,1,100001\n",
       "第 3 行 effective_clock_mhz 超出允许范围"},
      // The metrics are read in a fixed order, whatever the column order.
      {"first bad metric in reading order",
       "effective_clock_mhz,package_power_w,timestamp_ms,temperature_c\nx,y,1,z\n",
       "第 2 行 temperature_c 不是数字"},
      {"a repeated name: the first column counts",
       "timestamp_ms,temperature_c,temperature_c\n1,2,x\n", ""},
      {"a repeated name: the first column is bad",
       "timestamp_ms,temperature_c,temperature_c\n1,x,2\n", "第 2 行 temperature_c 不是数字"},
      {"a quoted cell holding a comma", "timestamp_ms,temperature_c\n1,\"4,5\"\n",
       "第 2 行 temperature_c 不是数字"},
      // An unchecked column is ignored entirely.
      {"unknown column", "timestamp_ms,fan_rpm\n1,fast\n", ""},
  };
  // The expectation is non-fatal, so one wrong case does not hide those after it; the name tells
  // which one differed.
  for (const Case& c : cases) EXPECT_EQ(csv_refusal(c.text), c.refusal) << c.name;
}

TEST(ExternalSensorCsvTest, ReadsValuesAsWritten) {
  // The columns stand in a different order from the row's fields, so the values have to be found
  // by header name. The line holding just U+3000 counts as blank and yields no row.
  const auto log = read_csv(
      "\xEF\xBB\xBF\xEF\xBB\xBF Timestamp_MS , "
      "Temperature_C,PACKAGE_POWER_W,effective_clock_mhz\r\n"
      "+1500, 45.5 ,, 3900\r\n"
      "\u3000\r\n"
      "18446744073709551615,-0,1e3,\n");
  EXPECT_EQ(log.schema_version, 1u);
  EXPECT_EQ(log.source, "log.csv");
  // Fatal on purpose: read_csv gives an empty log after a failed parse, and the lines below index
  // rows 0 and 1.
  ASSERT_EQ(log.rows.size(), 2u);
  // One nullopt is the empty power cell between two commas, the other the reported clock, which
  // has no column at all. Both read as absent rather than as 0.
  EXPECT_EQ(log.rows[0], (ExternalSensorRow{1500, 45.5, std::nullopt, std::nullopt, 3900.0}));
  // This is 2^64 - 1, which a double cannot hold exactly, so the check would fail if timestamps
  // were read through floating point.
  EXPECT_EQ(log.rows[1].timestamp_ms, 18446744073709551615u);
  // -0.0 == 0.0 is true, so an equality check would miss a lost sign; signbit sees it.
  EXPECT_TRUE(std::signbit(*log.rows[1].temperature_c));
  EXPECT_EQ(log.rows[1].package_power_w, 1000.0);
  // The row ends in a comma, so its fourth cell exists but is empty: enough cells for the header,
  // yet no value.
  EXPECT_FALSE(log.rows[1].effective_clock_mhz);
  EXPECT_FALSE(log.rows[1].reported_clock_mhz);
}

TEST(ExternalSensorCsvTest, OneValueOfAColumnWithoutARangeIsUnchecked) {
  // Names and cells are paired by position, so "voltage" picks the second cell.
  const std::vector<std::string> header = {"timestamp_ms", "voltage"};
  const std::vector<std::string_view> cells = {"1", "-5000"};
  // -5000 would be out of range as a temperature, but this column has no limits to break. The 7 is
  // the row number that appears in messages.
  EXPECT_EQ(parse_sensor_csv_value(header, cells, "voltage", 7).value(), -5000.0);
  // Having no range does not lift the check for finite values: infinity is still refused.
  EXPECT_EQ(parse_sensor_csv_value(header, {"1", "inf"}, "voltage", 7).error().message,
            "第 7 行 voltage 不能是 NaN 或无穷");
  // A column that the header lacks is not an error. The call succeeds and holds an empty optional,
  // which is how a log without a given metric can still be read.
  EXPECT_EQ(parse_sensor_csv_value(header, cells, "temperature_c", 7).value(), std::nullopt);
}

// ---- preflight -------------------------------------------------------------------

// Rows 1000 ms apart from 0; the first `temperatures` rows carry a temperature, the
// first `powers` a power reading.
ExternalSensorLog log_of(int rows, int temperatures, int powers, std::uint64_t step = 1000) {
  // The log lasts (rows - 1) * step ms: 11 rows at the default step span exactly 10000 ms, while
  // 10 rows span 9000 and need the larger step to reach ten seconds. Clock readings stay unset.
  ExternalSensorLog log;
  // The backslashes matter to the JSON test below, where each must come out escaped.
  log.source = "C:\\logs\\hwinfo.csv";
  for (int i = 0; i < rows; ++i) {
    ExternalSensorRow row;
    row.timestamp_ms = static_cast<std::uint64_t>(i) * step;
    // Since the readings fill a prefix of the rows, the coverage ratio is simply temperatures /
    // rows, for instance 17 / 20 = 0.85.
    if (i < temperatures) row.temperature_c = 60;
    if (i < powers) row.package_power_w = 100;
    log.rows.push_back(row);
  }
  return log;
}

TEST(SensorLogPreflightTest, DurationAndCoverageDecideReadiness) {
  struct Case {
    const char* name;
    ExternalSensorLog log;
    std::vector<std::string> issues;
  };
  // Both rows carry temperature and power, so coverage is full and the gap between the timestamps
  // alone decides the outcome.
  auto two_rows = [](std::uint64_t apart) {
    auto log = log_of(2, 2, 2);
    log.rows[1].timestamp_ms = apart;
    return log;
  };
  // Both limits are inclusive: 10000 ms is long enough and 9 of 10 rows is enough coverage. 20
  // rows last 19000 ms, so that case fails on coverage alone. One row lasts 0 ms. Missing clock
  // readings raise no issue, and the temperature issue comes before the power issue.
  const Case cases[] = {
      {"9999 ms", two_rows(9999), {"日志持续时间少于 10 秒"}},
      {"10000 ms, no clock columns", two_rows(10000), {}},
      {"9 of 10", log_of(11, 10, 10), {}},
      {"9 of 10 exactly", log_of(10, 9, 9, 2000), {}},
      {"0.85 coverage", log_of(20, 17, 20), {"温度覆盖率 85.0% 低于 90%"}},
      {"no temperature and one third power",
       log_of(3, 0, 1, 10000),
       {"温度覆盖率 0.0% 低于 90%", "功耗覆盖率 33.3% 低于 90%"}},
      {"one row", log_of(1, 1, 1), {"日志持续时间少于 10 秒"}},
  };
  for (const Case& c : cases) {
    const auto report = preflight_external_sensor_log(c.log);
    // A log that is too short or too sparse still gives a report; its shortcomings are listed as
    // issues and are not returned as an error.
    ASSERT_TRUE(report) << c.name;
    EXPECT_EQ(report->issues, c.issues) << c.name;
    // Readiness and status must both agree with the issue list: ready exactly when the list is
    // empty.
    EXPECT_EQ(report->ready_for_alignment, c.issues.empty()) << c.name;
    EXPECT_EQ(report->status, c.issues.empty() ? SensorLogPreflightStatus::ready
                                               : SensorLogPreflightStatus::insufficient_data)
        << c.name;
  }
  // A log without rows has no first or last timestamp to report, so it is an error and not a
  // report with issues.
  EXPECT_EQ(preflight_external_sensor_log(ExternalSensorLog{}).error().message,
            "外部传感器日志没有数据行");
}

TEST(SensorLogPreflightTest, WritesEveryFigureInOrder) {
  auto log = log_of(20, 17, 20);
  // One reported clock reading makes the two clock counts differ, 1 against 0, so swapping them in
  // the output would show.
  log.rows[3].reported_clock_mhz = 4000;
  const auto report = preflight_external_sensor_log(log).value();
  // Comparing the whole text fixes the key order, the indentation and the number format too: a
  // full ratio is written 1.0, not 1.
  EXPECT_EQ(json::to_pretty(report),
            "{\n  \"schema_version\": 1,\n  \"source\": \"C:\\\\logs\\\\hwinfo.csv\",\n"
            "  \"rows\": 20,\n  \"start_timestamp_ms\": 0,\n  \"end_timestamp_ms\": 19000,\n"
            "  \"duration_ms\": 19000,\n  \"temperature_rows\": 17,\n  \"power_rows\": 20,\n"
            "  \"reported_clock_rows\": 1,\n  \"effective_clock_rows\": 0,\n"
            "  \"temperature_coverage_ratio\": 0.85,\n  \"power_coverage_ratio\": 1.0,\n"
            "  \"status\": \"insufficient_data\",\n  \"ready_for_alignment\": false,\n"
            "  \"issues\": [\n    \"温度覆盖率 85.0% 低于 90%\"\n  ]\n}");
  // With a single row the first and last timestamps are the same, so the duration is 0. The log
  // still gets a report, although it is not ready.
  const auto one = preflight_external_sensor_log(log_of(1, 1, 1)).value();
  EXPECT_EQ(one.start_timestamp_ms, one.end_timestamp_ms);
  EXPECT_EQ(one.duration_ms, 0u);
}

// ---- alignment -------------------------------------------------------------------

constexpr std::uint64_t kStart = 1'700'000'000'000;

// Samples at the given offsets from kStart, with no readings.
baseline::BaselineCapture capture_at(std::vector<std::uint64_t> elapsed) {
  baseline::BaselineCapture capture;
  capture.run_id = "r";
  capture.started_at_unix_ms = kStart;
  // The version starts as "7" so that a later test can see alignment replace it, and the adapter
  // name is the prefix to which alignment adds its suffix.
  capture.sensor_source = {"pawnio_intel_msr_primary+windows_native_fallback", std::nullopt, "7",
                           true, true};
  // Just the elapsed time is set. With readings left empty, a value found after alignment must
  // have come from the log.
  for (const auto ms : elapsed) {
    baseline::BaselineSample s;
    s.elapsed_ms = ms;
    capture.samples.push_back(s);
  }
  return capture;
}

// Rows at the given Unix times, each with every reading equal to its index + 1.
ExternalSensorLog rows_at(std::vector<std::uint64_t> times) {
  ExternalSensorLog log;
  log.source = "ext.csv";
  double value = 1;
  for (const auto t : times) {
    // The value identifies the row: a sample that ends with 2.0 was matched to the second one.
    log.rows.push_back({t, value, value, value, value});
    ++value;
  }
  return log;
}

// The capture is taken by value and moved on, so a caller's own capture stays unchanged. On
// failure the test is marked as failed and an empty result is returned.
AlignedCapture aligned(baseline::BaselineCapture capture, const ExternalSensorLog& log) {
  auto result =
      align_external_sensor_log(std::move(capture), log, SENSOR_LOG_ALIGNMENT_TOLERANCE_MS);
  EXPECT_TRUE(result) << result.error().message;
  return result.value_or(AlignedCapture{});
}

TEST(SensorLogAlignmentTest, NearestRowWithinTheTolerance) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> elapsed;
    std::vector<std::uint64_t> rows;
    // The temperature each sample ends with (nullopt: unmatched).
    std::vector<std::optional<double>> temperatures;
    // The largest distance among matched samples, empty when none matched, which keeps "no match"
    // apart from an exact match at distance 0.
    std::optional<std::uint64_t> maximum_delta;
  };
  // In the first case the sample at 1000 is 251 ms from the row at 1251, so it stays unmatched and
  // the maximum stays 250. For the sample at 201, the rows at 0 and 400 are 201 and 199 ms away,
  // so the later one wins. Log times are absolute Unix milliseconds: a log counting from 0 is
  // about 1.7e12 ms away from the samples and matches nothing.
  const Case cases[] = {
      {"250 ms matches, 251 does not",
       {0, 1000},
       {kStart + 250, kStart + 1251},
       {1.0, std::nullopt},
       250},
      {"a tie takes the earlier row", {200}, {kStart, kStart + 400}, {1.0}, 200},
      {"one past the tie takes the later row", {201}, {kStart, kStart + 400}, {2.0}, 199},
      {"before every row", {0}, {kStart + 100, kStart + 200}, {1.0}, 100},
      {"after every row", {5000}, {kStart + 100, kStart + 4900}, {2.0}, 100},
      {"a log counting from 0", {0, 1000}, {0, 1000}, {std::nullopt, std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto result = aligned(capture_at(c.elapsed), rows_at(c.rows));
    std::vector<std::optional<double>> got;
    for (const auto& s : result.capture.samples) got.push_back(s.cpu_temperature_c);
    EXPECT_EQ(got, c.temperatures) << c.name;
    EXPECT_EQ(result.alignment.maximum_delta_ms, c.maximum_delta) << c.name;
    // Each row has a temperature and the samples start without one, so the number of expected
    // temperatures is also the number of matched samples.
    const auto matched =
        std::ranges::count_if(c.temperatures, [](auto t) { return t.has_value(); });
    EXPECT_EQ(result.alignment.matched_samples, static_cast<std::uint64_t>(matched)) << c.name;
    EXPECT_EQ(result.alignment.unmatched_samples, c.elapsed.size() - matched) << c.name;
  }
}

TEST(SensorLogAlignmentTest, PresentValuesAreKeptAndFillsCounted) {
  auto capture = capture_at({0, 1000});
  // Sample 0 already has a temperature and sample 1 a reported clock. The log offers 1 and 2 for
  // them, and neither may overwrite what the capture measured.
  capture.samples[0].cpu_temperature_c = 77;
  capture.samples[1].reported_clock_mhz = 4100;
  auto log = rows_at({kStart, kStart + 1000});
  // Row 1 still matches sample 1 in time but has no effective clock to give.
  log.rows[1].effective_clock_mhz.reset();
  const auto result = aligned(capture, log);
  const auto& s = result.capture.samples;
  EXPECT_EQ(s[0].cpu_temperature_c, 77.0);
  EXPECT_EQ(s[0].package_power_w, 1.0);
  EXPECT_EQ(s[1].reported_clock_mhz, 4100.0);
  EXPECT_FALSE(s[1].effective_clock_mhz);
  const SensorLogAlignment& a = result.alignment;
  // Matching is about time alone, so both samples count even though neither takes all four
  // readings.
  EXPECT_EQ(a.matched_samples, 2u);
  // The per-metric counts are values filled in, not rows matched. Temperature was filled for
  // sample 1 only, power for both, reported clock for sample 0 only, and effective clock for
  // sample 0 only because row 1 lacks it.
  EXPECT_EQ(a.temperature_matches, 1u);
  EXPECT_EQ(a.power_matches, 2u);
  EXPECT_EQ(a.reported_clock_matches, 1u);
  EXPECT_EQ(a.effective_clock_matches, 1u);
  // The original adapter name is kept and extended, so the capture still tells where its own
  // readings came from.
  EXPECT_EQ(result.capture.sensor_source.adapter,
            "pawnio_intel_msr_primary+windows_native_fallback+external_csv");
  EXPECT_EQ(result.capture.sensor_source.version, "1");
  EXPECT_EQ(a.source, "ext.csv");
  EXPECT_EQ(a.tolerance_ms, 250u);
  EXPECT_EQ(a.schema_version, 1u);
}

TEST(SensorLogAlignmentTest, ReadinessNeedsNineTenthsMatchedAndCovered) {
  std::vector<std::uint64_t> elapsed;
  // Ten samples, from 0 to 9000 ms after the start, make each matched sample worth exactly a tenth
  // of the coverage.
  for (std::uint64_t i = 0; i < 10; ++i) elapsed.push_back(i * 1000);
  const auto with_rows = [&](int rows) {
    std::vector<std::uint64_t> times;
    for (int i = 0; i < rows; ++i) times.push_back(kStart + static_cast<std::uint64_t>(i) * 1000);
    return aligned(capture_at(elapsed), rows_at(times)).alignment;
  };
  const auto nine = with_rows(9);  // the tenth sample is 1000 ms from the last row
  EXPECT_EQ(nine.matched_samples, 9u);
  // Exact equality holds here because 9.0 / 10.0 rounds to the same double as the literal 0.9. The
  // limit is inclusive, so this is the lowest ready result for ten samples.
  EXPECT_EQ(nine.temperature_coverage_ratio, 0.9);
  EXPECT_TRUE(nine.sensor_ready);
  const auto eight = with_rows(8);
  EXPECT_EQ(eight.matched_samples, 8u);
  EXPECT_FALSE(eight.sensor_ready);

  // Without samples the ratios must be 0 and not the NaN of 0 / 0. Alignment still succeeds and
  // marks the adapter, but the capture is not ready.
  const auto none = aligned(capture_at({}), rows_at({kStart}));
  EXPECT_EQ(none.alignment.capture_samples, 0u);
  EXPECT_EQ(none.alignment.matched_samples, 0u);
  EXPECT_EQ(none.alignment.temperature_coverage_ratio, 0.0);
  EXPECT_EQ(none.alignment.power_coverage_ratio, 0.0);
  EXPECT_EQ(none.alignment.maximum_delta_ms, std::nullopt);
  EXPECT_FALSE(none.alignment.sensor_ready);
  EXPECT_TRUE(none.capture.sensor_source.adapter.ends_with("+external_csv"));
}

TEST(SensorLogAlignmentTest, RefusalsComeBeforeAnySampleIsTouched) {
  auto no_start = capture_at({0});
  no_start.started_at_unix_ms.reset();
  // The second sample is the one that overflows: with the start below, offset 0 gives 2^64 - 2 and
  // still fits, while offset 2 gives 2^64, which would wrap to 0.
  auto overflowing = capture_at({0, 2});
  overflowing.started_at_unix_ms = 18446744073709551614u;
  auto version_two = rows_at({kStart});
  version_two.schema_version = 2;
  struct Case {
    const char* name;
    baseline::BaselineCapture capture;
    ExternalSensorLog log;
    const char* message;
  };
  // Each case breaks one condition and keeps the rest valid, so the message shows which check
  // refused it.
  const Case cases[] = {
      {"log version 2", capture_at({0}), version_two, "不支持的外部传感器日志版本 2"},
      {"log without rows", capture_at({0}), rows_at({}), "外部传感器日志没有可匹配样本"},
      {"no started_at_unix_ms", no_start, rows_at({kStart}),
       "采样报告缺少 started_at_unix_ms，拒绝进行绝对时间对齐"},
      {"an overflowing time", overflowing, rows_at({kStart}), "采样绝对时间戳溢出"},
  };
  for (const Case& c : cases) {
    auto result = align_external_sensor_log(c.capture, c.log, 250);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace kova::tuning::sensor_log
