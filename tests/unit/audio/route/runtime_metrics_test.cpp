#include <gtest/gtest.h>

#include <vector>

#include "route/runtime_metrics.h"

namespace kova::audio {
namespace {

TEST(RuntimeMetricsTest, NearestRankPercentilesFollowTheRankTable) {
  // Samples 1..n pushed in reverse: the percentile at rank r is r + 1.
  const std::pair<std::uint64_t, BlockTimingPercentiles> ranks[] = {
      {1, {1, 1, 1}},      {2, {1, 2, 2}},      {3, {2, 3, 3}},         {10, {5, 10, 10}},
      {20, {10, 19, 20}},  {21, {11, 20, 21}},  {100, {50, 95, 99}},    {256, {128, 244, 254}},
  };
  for (const auto& [n, expected] : ranks) {
    BlockTimingRing ring;
    for (std::uint64_t v = n; v >= 1; --v) push_block_time(ring, v);
    EXPECT_EQ(dsp_timing_percentiles(ring), expected) << n;
  }
  EXPECT_EQ(dsp_timing_percentiles(BlockTimingRing{}), (BlockTimingPercentiles{0, 0, 0}));
  BlockTimingRing two;
  push_block_time(two, 200);
  push_block_time(two, 100);
  EXPECT_EQ(dsp_timing_percentiles(two), (BlockTimingPercentiles{100, 200, 200}));
  BlockTimingRing one;
  push_block_time(one, 1500);
  EXPECT_EQ(dsp_timing_percentiles(one), (BlockTimingPercentiles{1500, 1500, 1500}));
}

TEST(RuntimeMetricsTest, TheRingKeepsTheLast256BlockTimes) {
  BlockTimingRing ring;
  for (std::uint64_t v = 1; v <= 300; ++v) push_block_time(ring, v);
  EXPECT_EQ(ring.count, 256u);
  EXPECT_EQ(ring.index, 44u);
  // Values 45..300: rank 127 → 172, rank 243 → 288, rank 253 → 298.
  EXPECT_EQ(dsp_timing_percentiles(ring), (BlockTimingPercentiles{172, 288, 298}));
}

TEST(RuntimeMetricsTest, AppendsKeepOrderAtAndAcrossTheStorageEnd) {
  RouteSampleQueue queue;
  const std::size_t room = queue.capacity();
  std::vector<float> first(room - 4);
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<float>(i);
  route_queue_extend(queue, first);
  std::vector<float> gone(room - 10);
  ASSERT_EQ(queue.pop_front(gone), room - 10);
  // A run ending exactly at the storage's end, then one that wraps around it.
  route_queue_extend(queue, std::vector<float>{-1, -2, -3, -4});
  route_queue_extend(queue, std::vector<float>{-5, -6, -7});
  const std::vector<float> expected = {static_cast<float>(room - 10), static_cast<float>(room - 9),
                                       static_cast<float>(room - 8),  static_cast<float>(room - 7),
                                       static_cast<float>(room - 6),  static_cast<float>(room - 5),
                                       -1, -2, -3, -4, -5, -6, -7};
  ASSERT_EQ(queue.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(queue.at(i), expected[i]) << i;
  EXPECT_EQ(queue.capacity(), room);
}

}  // namespace
}  // namespace kova::audio
