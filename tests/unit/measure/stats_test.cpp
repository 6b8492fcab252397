// Point statistics against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "measure/stats.h"

namespace kova::measure {
namespace {

struct StatsCase {
  const char* name;
  std::vector<double> samples;
  double threshold;
  Stats expected;
  friend void PrintTo(const StatsCase& c, std::ostream* os) { *os << c.name; }
};

class StatsTable : public ::testing::TestWithParam<StatsCase> {};

TEST_P(StatsTable, MatchesHandComputedValues) {
  const StatsCase& c = GetParam();
  const std::vector<double> before = c.samples;
  const auto s = summarize_stats(c.samples, c.threshold);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->count, c.expected.count);
  EXPECT_DOUBLE_EQ(s->mean, c.expected.mean);
  EXPECT_EQ(s->median, c.expected.median);
  EXPECT_EQ(s->p1_low, c.expected.p1_low);
  EXPECT_EQ(s->p99, c.expected.p99);
  EXPECT_EQ(s->p99_9, c.expected.p99_9);
  EXPECT_EQ(s->p25, c.expected.p25);
  EXPECT_EQ(s->p75, c.expected.p75);
  EXPECT_EQ(s->max, c.expected.max);
  EXPECT_EQ(s->min, c.expected.min);
  EXPECT_DOUBLE_EQ(s->iqr, c.expected.iqr);
  EXPECT_DOUBLE_EQ(s->stdev, c.expected.stdev);
  EXPECT_EQ(s->over_threshold, c.expected.over_threshold);
  EXPECT_EQ(s->threshold, c.threshold);
  EXPECT_EQ(c.samples, before);  // the caller's order is kept
}

// 0, 1, ..., 99 shuffled by a fixed stride: indices median 50, p1_low 1, p99 98, p99_9 99.
std::vector<double> hundred_unsorted() {
  std::vector<double> v;
  for (int i = 0; i < 100; ++i) v.push_back((i * 37) % 100);
  return v;
}

// 0..999: p99_9 is index 998.
std::vector<double> thousand() {
  std::vector<double> v;
  for (int i = 999; i >= 0; --i) v.push_back(i);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Samples, StatsTable,
    ::testing::Values(
        //                                              count mean median p1 p99 p999 p25 p75 max
        //                                              min iqr stdev over thr
        StatsCase{"OneSampleAboveThreshold",
                  {0.7},
                  0.5,
                  {1, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0, 0, 1, 0.5}},
        StatsCase{"OneSampleAtThreshold",
                  {0.5},
                  0.5,
                  {1, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0, 0, 0, 0.5}},
        StatsCase{"TwoSamplesRoundTheMedianUp",
                  {2.0, 1.0},
                  1.5,
                  {2, 1.5, 2.0, 1.0, 2.0, 2.0, 1.0, 2.0, 2.0, 1.0, 1.0, 0.5, 1, 1.5}},
        StatsCase{"FourSamples",
                  {4.0, 1.0, 3.0, 2.0},
                  2.0,
                  {4, 2.5, 3.0, 1.0, 4.0, 4.0, 2.0, 3.0, 4.0, 1.0, 1.0, std::sqrt(1.25), 2, 2.0}},
        StatsCase{"HundredUnsorted",
                  hundred_unsorted(),
                  89.5,
                  {100, 49.5, 50, 1, 98, 99, 25, 74, 99, 0, 49, std::sqrt(833.25), 10, 89.5}},
        StatsCase{"ThousandDescending",
                  thousand(),
                  998.0,
                  {1000, 499.5, 500, 10, 989, 998, 250, 749, 999, 0, 499, std::sqrt(83333.25), 1,
                   998.0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Stats, NoSamplesGiveNoStatistics) { EXPECT_FALSE(summarize_stats({}, 0.5).has_value()); }

TEST(Stats, JsonKeepsTheFieldOrderAndReadsBack) {
  const auto s = summarize_stats(std::vector<double>{1.0, 2.0}, 1.5);
  ASSERT_TRUE(s);
  EXPECT_EQ(
      json::to_compact(*s),
      R"({"count":2,"mean":1.5,"median":2.0,"p1_low":1.0,"p99":2.0,"p99_9":2.0,"p25":1.0,"p75":2.0,)"
      R"("max":2.0,"min":1.0,"iqr":1.0,"stdev":0.5,"over_threshold":1,"threshold":1.5})");
  auto back = json::decode_text<Stats>(json::to_pretty(*s));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, *s);
}

TEST(Stats, ReadingRefusesMissingAndRepeatedKeys) {
  const std::string full = json::to_compact(*summarize_stats(std::vector<double>{1.0}, 0.5));
  std::string missing = full;
  missing.erase(missing.find(",\"stdev\":0.0"), std::string(",\"stdev\":0.0").size());
  auto no_stdev = json::decode_text<Stats>(missing);
  ASSERT_FALSE(no_stdev);
  EXPECT_NE(no_stdev.error().message.find("missing field `stdev`"), std::string::npos)
      << no_stdev.error().message;
  auto twice = json::decode_text<Stats>(full.substr(0, full.size() - 1) + ",\"count\":3}");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().message.find("duplicate field `count`"), std::string::npos)
      << twice.error().message;
  EXPECT_TRUE(json::decode_text<Stats>(full.substr(0, full.size() - 1) + ",\"extra\":true}"));
}

TEST(Stats, AnInfiniteSampleWritesNullForMeanAndStdev) {
  const auto s =
      summarize_stats(std::vector<double>{1.0, std::numeric_limits<double>::infinity()}, 0.5);
  ASSERT_TRUE(s);
  EXPECT_TRUE(std::isinf(s->mean));
  EXPECT_TRUE(std::isnan(s->stdev));
  const std::string text = json::to_compact(*s);
  EXPECT_NE(text.find("\"mean\":null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"stdev\":null"), std::string::npos) << text;
}

}  // namespace
}  // namespace kova::measure
