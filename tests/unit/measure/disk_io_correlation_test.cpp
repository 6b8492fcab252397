// File I/O of every process against long-frame windows, worked out by hand. The
// clock runs at 1000 Hz from origin 1000, so tick 1000 + t is t ms on the frame
// timeline.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "json/writer.h"
#include "measure/longframe/disk_io_correlation.h"
#include "measure/longframe/long_frame_windows.h"
#include "measure/trace/file_io_timeline.h"
#include "millisecond_ticks.h"

namespace kova::measure {
namespace {

constexpr std::uint32_t kGame = 100;
constexpr std::uint32_t kOwn = 200;
constexpr std::uint32_t kDefender = 300;  // protected
constexpr std::uint32_t kLauncher = 400;  // confirmed
constexpr std::uint32_t kUnconfirmed = 500;
constexpr std::uint32_t kUnknown = 600;  // not in the inventory
constexpr std::uint32_t kIndexer = 700;  // confirmed

LongFrameWindow context(std::uint64_t rank, double start_ms, double end_ms) {
  LongFrameWindow window;
  window.rank = rank;
  window.context_start_ms = start_ms;
  window.context_end_ms = end_ms;
  return window;
}

FileIoEvent read_at(std::int64_t ms, std::uint32_t pid, std::uint32_t bytes) {
  return {static_cast<std::int64_t>(kOrigin) + ms, bytes, pid, false};
}
FileIoEvent write_at(std::int64_t ms, std::uint32_t pid, std::uint32_t bytes) {
  return {static_cast<std::int64_t>(kOrigin) + ms, bytes, pid, true};
}

// Around the window [100, 200]: the game at both ends, our own and a protected
// process, and four background processes of which the launcher and the indexer
// tie at 3000 bytes (the launcher seen first). One event lies a tick outside
// each end. Inside: 10900 bytes read, 2600 written, 9 events; in all 110899 read,
// 2601 written, 11 events.
FileIoTimeline busy_timeline() {
  FileIoTimeline timeline;
  timeline.target_pid = kGame;
  timeline.unattributed_events = 7;
  timeline.processes = {
      {kDefender, {"MsMpEng.exe", true, true}},
      {kLauncher, {"launcher.exe", true, false}},
      {kUnconfirmed, {"helper.exe", false, false}},
      {kIndexer, {"indexer.exe", true, false}},
  };
  timeline.events = {
      read_at(99, kLauncher, 99'999),  // a tick early
      read_at(100, kGame, 1000),       // exactly at the start
      write_at(150, kOwn, 300),        read_at(150, kDefender, 4000),
      read_at(160, kLauncher, 2000),   write_at(161, kLauncher, 1000),
      read_at(170, kUnconfirmed, 900), write_at(171, kUnknown, 800),
      read_at(180, kIndexer, 3000),    write_at(200, kGame, 500),  // exactly at the end
      write_at(201, kLauncher, 1),                                 // a tick late
  };
  return timeline;
}

TEST(DiskIoCorrelation, SplitsTheWindowsIoByProcessClass) {
  const std::vector<LongFrameWindow> windows{context(1, 100, 200)};
  // 113500 bytes over 1135 ms is a baseline of 100000 bytes per second.
  const auto report = file_io_timeline(busy_timeline(), kOrigin, kMsClock, 1135, windows, kOwn);

  EXPECT_EQ(report.status, "文件/存储 I/O 时间线可用");
  EXPECT_EQ(report.total_read_bytes, 110'899u);
  EXPECT_EQ(report.total_write_bytes, 2601u);
  EXPECT_EQ(report.total_operations, 11u);
  EXPECT_EQ(report.baseline_bytes_per_second, 100'000);
  EXPECT_EQ(report.unresolved_events, 7u);
  EXPECT_EQ(report.dropped_events, 0u);
  EXPECT_TRUE(report.unavailable_reasons.empty());
  ASSERT_EQ(report.incident_correlations.size(), 1u);

  const DiskIoIncidentCorrelation& row = report.incident_correlations[0];
  EXPECT_EQ(row.incident_rank, 1u);
  EXPECT_EQ(row.context_duration_ms, 100);
  EXPECT_EQ(row.read_bytes, 10'900u);
  EXPECT_EQ(row.write_bytes, 2600u);
  EXPECT_EQ(row.operation_count, 9u);
  EXPECT_EQ(row.bytes_per_second, 135'000);
  ASSERT_TRUE(row.density_ratio.has_value());
  EXPECT_DOUBLE_EQ(*row.density_ratio, 1.35);
  EXPECT_EQ(row.target_game_bytes, 1500u);
  EXPECT_EQ(row.brumel_bytes, 300u);
  EXPECT_EQ(row.protected_bytes, 4000u);
  EXPECT_EQ(row.unidentified_bytes, 1700u);
  const std::vector<FileIoContributor> expected{
      {kLauncher, "launcher.exe", true, 2000, 1000, 2},
      {kIndexer, "indexer.exe", true, 3000, 0, 1},
      {kUnconfirmed, std::nullopt, false, 900, 0, 1},  // its inventory name is not confirmed
  };
  EXPECT_EQ(row.background_contributors, expected);
}

TEST(DiskIoCorrelation, RatesOfWindowsWithoutLengthAreZeroAgainstAPositiveBaseline) {
  const FileIoTimeline timeline = busy_timeline();
  // [150, 150] still holds the two events at 150; [200, 100] holds none.
  const auto point =
      align_file_io_to_frames(timeline, kOrigin, kMsClock, 100'000, kOwn, context(2, 150, 150));
  EXPECT_EQ(point.operation_count, 2u);
  EXPECT_EQ(point.brumel_bytes, 300u);
  EXPECT_EQ(point.protected_bytes, 4000u);
  EXPECT_EQ(point.bytes_per_second, 0);
  EXPECT_EQ(point.density_ratio, std::optional<double>(0));

  const auto backwards =
      align_file_io_to_frames(timeline, kOrigin, kMsClock, 100'000, kOwn, context(3, 200, 100));
  EXPECT_EQ(backwards.context_duration_ms, -100);
  EXPECT_EQ(backwards.operation_count, 0u);
  EXPECT_EQ(backwards.bytes_per_second, 0);
  EXPECT_EQ(backwards.density_ratio, std::optional<double>(0));
  EXPECT_TRUE(backwards.background_contributors.empty());
}

TEST(DiskIoCorrelation, AZeroByteCaptureHasNoRatio) {
  FileIoTimeline timeline;
  timeline.target_pid = kGame;
  timeline.events = {read_at(150, kLauncher, 0)};
  const std::vector<LongFrameWindow> windows{context(1, 100, 200)};
  const auto report = file_io_timeline(timeline, kOrigin, kMsClock, 1000, windows, kOwn);
  EXPECT_EQ(report.baseline_bytes_per_second, 0);
  ASSERT_EQ(report.incident_correlations.size(), 1u);
  EXPECT_EQ(report.incident_correlations[0].operation_count, 1u);
  EXPECT_FALSE(report.incident_correlations[0].density_ratio.has_value());
  // Not in the inventory: unidentified, listed without a name.
  ASSERT_EQ(report.incident_correlations[0].background_contributors.size(), 1u);
  EXPECT_EQ(report.incident_correlations[0].background_contributors[0].process_name, std::nullopt);
}

TEST(DiskIoCorrelation, AnEmptyWindowListStillGivesTheTotals) {
  const auto report = file_io_timeline(busy_timeline(), kOrigin, kMsClock, 1133, {}, kOwn);
  EXPECT_EQ(report.status, "文件/存储 I/O 时间线可用");
  EXPECT_EQ(report.total_operations, 11u);
  EXPECT_TRUE(report.incident_correlations.empty());
}

TEST(DiskIoCorrelation, DroppedEventsVoidTheReportAndAreTheOnlyNumbersKept) {
  FileIoTimeline timeline = busy_timeline();
  timeline.dropped_events = 5;
  timeline.unattributed_events = 2;
  const std::vector<LongFrameWindow> windows{context(1, 100, 200)};
  DiskIoCorrelationReport expected;
  expected.status = "证据不足";
  expected.unresolved_events = 2;
  expected.dropped_events = 5;
  expected.unavailable_reasons = {"文件 I/O 事件超过内存上限，丢弃 5 个事件"};
  EXPECT_EQ(file_io_timeline(timeline, kOrigin, kMsClock, 1133, windows, kOwn), expected);
  // Also before an unaligned clock.
  EXPECT_EQ(file_io_timeline(timeline, 0, 0, 0, windows, kOwn), expected);
}

struct UnavailableCase {
  const char* name;
  bool with_events;
  std::uint64_t origin;
  std::uint64_t frequency;
  double duration_ms;
  const char* reason;
};

class DiskIoUnavailable : public ::testing::TestWithParam<UnavailableCase> {};

TEST_P(DiskIoUnavailable, VoidsEveryNumberAndGivesTheReason) {
  const UnavailableCase& c = GetParam();
  FileIoTimeline timeline = busy_timeline();
  if (!c.with_events) timeline.events.clear();
  const std::vector<LongFrameWindow> windows{context(1, 100, 200)};
  DiskIoCorrelationReport expected;
  expected.status = "证据不足";
  expected.unavailable_reasons = {c.reason};
  EXPECT_EQ(file_io_timeline(timeline, c.origin, c.frequency, c.duration_ms, windows, kOwn),
            expected);
  EXPECT_EQ(disk_io_unavailable(c.reason), expected);
}

constexpr const char* kNoEvents =
    "采集期间未收到 FileIO Read/Write 起始事件，不能把零事件伪装成可用时间线";
constexpr const char* kNotAligned = "文件 I/O 时间线无法与帧时间对齐";

INSTANTIATE_TEST_SUITE_P(
    Timelines, DiskIoUnavailable,
    ::testing::Values(UnavailableCase{"no_events", false, kOrigin, kMsClock, 1000, kNoEvents},
                      UnavailableCase{"no_events_before_alignment", false, 0, 0, 0, kNoEvents},
                      UnavailableCase{"no_origin", true, 0, kMsClock, 1000, kNotAligned},
                      UnavailableCase{"no_frequency", true, kOrigin, 0, 1000, kNotAligned},
                      UnavailableCase{"zero_duration", true, kOrigin, kMsClock, 0, kNotAligned},
                      UnavailableCase{"negative_duration", true, kOrigin, kMsClock, -1,
                                      kNotAligned},
                      UnavailableCase{"duration_not_a_number", true, kOrigin, kMsClock,
                                      std::numeric_limits<double>::quiet_NaN(), kNotAligned}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiskIoCorrelation, WritesKeysInByteOrderWithNulls) {
  DiskIoCorrelationReport report = disk_io_unavailable("x");
  DiskIoIncidentCorrelation row;
  row.incident_rank = 1;
  row.context_duration_ms = 100;
  row.read_bytes = 10;
  row.operation_count = 1;
  row.bytes_per_second = 100;
  row.unidentified_bytes = 10;
  row.background_contributors = {{42, std::nullopt, false, 10, 0, 1}};
  report.incident_correlations.push_back(row);
  EXPECT_EQ(
      json::write_compact(encode_disk_io_correlation(report)),
      R"({"baseline_bytes_per_second":0.0,"dropped_events":0,"incident_correlations":[{)"
      R"("background_contributors":[{"identity_confirmed":false,"operation_count":1,"pid":42,)"
      R"("process_name":null,"read_bytes":10,"write_bytes":0}],"brumel_bytes":0,"bytes_per_second":100.0,)"
      R"("context_duration_ms":100.0,"density_ratio":null,"incident_rank":1,"operation_count":1,)"
      R"("protected_bytes":0,"read_bytes":10,"target_game_bytes":0,"unidentified_bytes":10,"write_bytes":0}],)"
      R"("status":"证据不足","total_operations":0,"total_read_bytes":0,"total_write_bytes":0,)"
      R"("unavailable_reasons":["x"],"unresolved_events":0})");
}

}  // namespace
}  // namespace kova::measure
