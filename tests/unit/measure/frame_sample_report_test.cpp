// The frame sample report: the void rule, the figures taken from the capture, and the
// stored format's readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "measure/capture_frame_stats.h"
#include "measure/frame_sample_report.h"

namespace kova::measure {
namespace {

// A capture of `frames` through the CSV reader, the way the sampling run gets one.
CaptureFrameStats capture_of(const std::vector<double>& frames) {
  std::string csv = "Application,ProcessID,MsBetweenPresents\n";
  for (double f : frames) csv += "game.exe,4242," + json::write_compact(json::Value(f)) + "\n";
  auto outcome = capture_frame_stats_of_text(csv);
  EXPECT_TRUE(outcome && *outcome);
  return **outcome;
}

TEST(FrameSampleReport, VoidBelowThirtyFramesAndBuiltFromThirty) {
  auto void_report = build_frame_sample_report("g", "Game", 7, 5, capture_of(std::vector<double>(29, 8.0)));
  ASSERT_FALSE(void_report);
  EXPECT_EQ(void_report.error().message, "有效帧样本不足：官方 ETW 仅返回 29 帧，结果已作废");

  auto report = build_frame_sample_report("g", "Game", 7, 30, capture_of(std::vector<double>(30, 8.0)));
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->sample_count, 30u);
  EXPECT_EQ(report->median_fps, 125.0);
  EXPECT_EQ(report->warmup_ms, 1000u);
  EXPECT_EQ(report->requested_seconds, 30);
  EXPECT_EQ(report->metric_source, "PresentMon 官方 Headless ETW · MsBetweenPresents");
}

// 600 frames, 597 of them distinct and smooth, three stutters. Sorted, the smooth
// frames are elements 0..596 (8.000 + i·0.001 ms), then 40, 50 and 60 ms.
// p99 is element round(0.99·599) = 593, p99.9 element round(0.999·599) = 598,
// median element 300, p25 element 150, p75 element 449.
TEST(FrameSampleReport, FiguresAreOrderStatisticsNeverInterpolated) {
  std::vector<double> frames;
  for (int i = 596; i >= 0; --i) frames.push_back(8.0 + i * 0.001);
  frames.insert(frames.begin() + 100, 60.0);
  frames.insert(frames.begin() + 300, 40.0);
  frames.insert(frames.begin() + 500, 50.0);
  auto report = build_frame_sample_report("g", "Game", 7, 5, capture_of(frames));
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->sample_count, 600u);
  EXPECT_EQ(report->p99_frame_ms, 8.0 + 593 * 0.001);
  EXPECT_EQ(report->fps_1pct_low, 1000.0 / (8.0 + 593 * 0.001));
  EXPECT_EQ(report->p999_frame_ms, 50.0);
  EXPECT_EQ(report->fps_01pct_low, 20.0);
  EXPECT_EQ(report->median_frame_ms, 8.0 + 300 * 0.001);
  EXPECT_EQ(report->median_fps, 1000.0 / (8.0 + 300 * 0.001));
  EXPECT_EQ(report->iqr_frame_ms, (8.0 + 449 * 0.001) - (8.0 + 150 * 0.001));
  EXPECT_EQ(report->max_frame_ms, 60.0);
}

TEST(FrameSampleReport, TwentyMsPercentileGivesFiftyFps) {
  std::vector<double> frames(100, 8.0);
  for (int i = 0; i < 2; ++i) frames[i] = 20.0;  // sorted elements 98 and 99: p99 is element 98
  auto report = build_frame_sample_report("g", "Game", 7, 5, capture_of(frames));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->fps_1pct_low, 50.0);
}

FrameSampleReport sample_report() {
  FrameSampleReport r;
  r.game_id = "g1";
  r.game_name = "Game One";
  r.pid = 4242;
  r.requested_seconds = 10;
  r.sample_count = 1200;
  r.median_frame_ms = 8.25;
  r.iqr_frame_ms = 0.5;
  r.p99_frame_ms = 12.5;
  r.p999_frame_ms = 40.0;
  r.max_frame_ms = 61.5;
  r.median_fps = 1000.0 / 8.25;
  r.fps_1pct_low = 80.0;
  r.fps_01pct_low = 25.0;
  return r;
}

TEST(FrameSampleReport, GenericValueWritesKeysInByteOrder) {
  const std::string text = json::write_compact(encode_frame_sample_report(sample_report()));
  std::vector<std::string> keys;
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  for (const auto& m : *parsed->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"fps_01pct_low", "fps_1pct_low", "game_id", "game_name", "iqr_frame_ms",
                                            "max_frame_ms", "median_fps", "median_frame_ms", "metric_source",
                                            "p999_frame_ms", "p99_frame_ms", "pid", "requested_seconds",
                                            "sample_count", "warmup_ms"}));
  // The record's own writers keep the table's order.
  const std::string compact = write_frame_sample_report_compact(sample_report());
  EXPECT_EQ(compact.find("\"game_id\""), 1u);
  EXPECT_LT(compact.find("\"fps_01pct_low\""), compact.find("\"metric_source\""));
}

struct ReadCase {
  const char* name;
  std::string text;
  // Empty: read back as the sample report; else a part of the refusal.
  std::string refusal;
};

class FrameSampleReportRead : public ::testing::TestWithParam<ReadCase> {};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

const std::string kStored = write_frame_sample_report_pretty(sample_report());

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSampleReportRead,
    ::testing::Values(
        ReadCase{"object", kStored, ""},
        ReadCase{"extra_key_dropped", replaced(kStored, "{", "{\"note\": 1,"), ""},
        ReadCase{"fifteen_array",
                 R"(["g1","Game One",4242,10,1000,1200,8.25,0.5,12.5,40.0,61.5,)" +
                     json::write_compact(json::Value(1000.0 / 8.25)) + R"(,80.0,25.0,"PresentMon 官方 Headless ETW · MsBetweenPresents"])",
                 ""},
        ReadCase{"fourteen_array", R"(["g1","Game One",4242,10,1000,1200,8.25,0.5,12.5,40.0,61.5,121.2,80.0,25.0])",
                 "invalid length 14"},
        ReadCase{"missing_metric_source", replaced(kStored, "\"metric_source\"", "\"other\""), "metric_source"},
        ReadCase{"duplicate_key", replaced(kStored, "{", "{\"pid\": 1,"), "duplicate field `pid`"},
        ReadCase{"requested_seconds_256", replaced(kStored, "\"requested_seconds\": 10", "\"requested_seconds\": 256"),
                 "256"},
        ReadCase{"pid_negative", replaced(kStored, "\"pid\": 4242", "\"pid\": -1"), "-1"},
        ReadCase{"name_not_text", replaced(kStored, "\"Game One\"", "7"), "7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(FrameSampleReportRead, ReadsOrRefusesAsAWhole) {
  const ReadCase& c = GetParam();
  auto from_text = deserialize_frame_sample_report(c.text);
  auto value = json::parse(c.text);
  ASSERT_TRUE(value);
  auto from_value = decode_frame_sample_report(*value);
  if (c.refusal.empty()) {
    ASSERT_TRUE(from_text) << from_text.error().message;
    ASSERT_TRUE(from_value) << from_value.error().message;
    EXPECT_EQ(*from_text, sample_report());
    EXPECT_EQ(*from_value, sample_report());
  } else {
    ASSERT_FALSE(from_text);
    ASSERT_FALSE(from_value);
    EXPECT_NE(from_text.error().message.find(c.refusal), std::string::npos) << from_text.error().message;
    EXPECT_NE(from_value.error().message.find(c.refusal), std::string::npos) << from_value.error().message;
  }
}

}  // namespace
}  // namespace kova::measure
