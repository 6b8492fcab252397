/*
 * Drives an ActivityTimeline with a counter the test sets by hand, so each write lands on an exact
 * tick, and compares the reports. A report's window is given in counter ticks but its incidents in
 * milliseconds from an origin tick, and the cases pin how the two meet at the edges. The last case
 * pins which writes survive once more than 512 were recorded.
 */
#include "games/runtime_activity/activity_timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"

namespace kova::games {
namespace {

// A counter the test sets; a read fails while `broken` holds.
class SetCounter final : public platform::PerformanceTiming {
 public:
  platform::SysResult<std::int64_t> query_performance_frequency() override { return 1000; }
  platform::SysResult<std::int64_t> query_performance_counter() override {
    if (broken) return platform::sys_fail(platform::win32::kInvalidFunction);
    return now;
  }
  void sleep(std::uint32_t) override {}
  std::int64_t now = 0;
  bool broken = false;
};

constexpr const char* kPriority = "游戏进程优先级写入";
constexpr const char* kPlan = "游戏 CPU 核心规划写入";

class ActivityTimelineTest : public ::testing::Test {
 protected:
  // The timeline reads the time from the counter, so the tick is set before the write is recorded.
  void record_at(std::int64_t at, const char* kind) {
    counter_.now = at;
    timeline_.record_policy_write(counter_, kind);
  }
  SetCounter counter_;
  ActivityTimeline timeline_;
};

TEST_F(ActivityTimelineTest, AnEmptyTimelineStillAnswersEveryIncident) {
  // The window is start tick, end tick, origin tick and ticks per second; an incident is rank,
  // start and end in milliseconds.
  const auto report = timeline_.report({0, 100, 0, 1000}, {{1, 0, 50}, {2, 10, 20}});
  EXPECT_EQ(json::to_compact(report),
            R"({"status":"Brumel 策略写入时间线可用","capture_write_count":0,"incident_correlations":)"
            R"([{"incident_rank":1,"write_count":0,"actions":[]},{"incident_rank":2,"write_count":0,"actions":[]}]})");
}

TEST_F(ActivityTimelineTest, WindowEdgesCountAndActionsAreSortedOnce) {
  // Counter at 1000 ticks per second: one tick is one millisecond from origin 100.
  record_at(99, kPlan);       // one tick before the window
  record_at(100, kPriority);  // the window's start
  record_at(104, kPriority);
  record_at(105, kPriority);
  record_at(106, kPriority);
  record_at(107, kPlan);
  record_at(200, kPriority);  // the window's end
  record_at(201, kPlan);      // one tick after
  counter_.broken = true;
  record_at(150, kPlan);  // not recorded

  // Rank 7 covers 4 to 7 ms, which is ticks 104 to 107 with both ends counted: three priority
  // writes and one plan write. Rank 3 covers tick 100 alone.
  const auto report = timeline_.report({100, 200, 100, 1000}, {{7, 4, 7}, {3, 0, 0}, {9, 100.5, 200}});
  EXPECT_EQ(report.capture_write_count, 6u);
  ASSERT_EQ(report.incident_correlations.size(), 3u);
  EXPECT_EQ(report.incident_correlations[0].incident_rank, 7u);
  EXPECT_EQ(report.incident_correlations[0].write_count, 4u);
  // Ascending byte order of the UTF-8 labels.
  EXPECT_EQ(report.incident_correlations[0].actions, (std::vector<std::string>{kPlan, kPriority}));
  EXPECT_EQ(report.incident_correlations[1].write_count, 1u);
  EXPECT_EQ(report.incident_correlations[2].write_count, 0u);  // 100 ms lies before 100.5
  EXPECT_TRUE(timeline_.report({100, 200, 100, 1000}, {}).incident_correlations.empty());
}

TEST_F(ActivityTimelineTest, OnlyTheNewest512WritesRemain) {
  for (std::int64_t i = 0; i < 600; ++i) record_at(i, kPriority);
  // Of 600 writes the first 600 - 512 = 88 are gone, ticks 0 to 87, so tick 88 is the oldest one
  // left.
  EXPECT_EQ(timeline_.report({0, 87, 0, 1000}, {}).capture_write_count, 0u);
  EXPECT_EQ(timeline_.report({0, 599, 0, 1000}, {}).capture_write_count, 512u);
  EXPECT_EQ(timeline_.report({88, 88, 0, 1000}, {}).capture_write_count, 1u);
}

}  // namespace
}  // namespace kova::games
