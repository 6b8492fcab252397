#include "route/runtime_metrics.h"

#include <algorithm>

namespace kova::audio {

void push_block_time(BlockTimingRing& ring, std::uint64_t micros) {
  ring.samples[ring.index] = micros;
  ring.index = (ring.index + 1) % BlockTimingRing::kSlots;
  ring.count = std::min<std::uint64_t>(ring.count + 1, BlockTimingRing::kSlots);
}

BlockTimingPercentiles dsp_timing_percentiles(const BlockTimingRing& ring) {
  const std::size_t n = ring.count;
  if (n == 0) return {};
  std::array<std::uint64_t, BlockTimingRing::kSlots> sorted{};
  std::copy_n(ring.samples.begin(), n, sorted.begin());
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
  const auto at = [&](std::size_t p) {
    const std::size_t rank = (n * p + 99) / 100;  // ceil(n × p / 100), at least 1 for n ≥ 1
    return sorted[std::min(rank == 0 ? 0 : rank - 1, n - 1)];
  };
  return BlockTimingPercentiles{at(50), at(95), at(99)};
}

std::size_t RouteSampleQueue::pop_front(std::span<float> out) {
  const std::size_t moved = std::min(out.size(), size_);
  for (std::size_t i = 0; i < moved; ++i) out[i] = storage_[(head_ + i) % storage_.size()];
  head_ = (head_ + moved) % storage_.size();
  size_ -= moved;
  return moved;
}

void route_queue_extend(RouteSampleQueue& queue, std::span<const float> samples) {
  if (queue.size_ + samples.size() > queue.storage_.size()) {
    // Grown in order, oldest first, so the ring starts again at 0.
    std::vector<float> grown(std::max(queue.storage_.size() * 2, queue.size_ + samples.size()));
    for (std::size_t i = 0; i < queue.size_; ++i) grown[i] = queue.at(i);
    queue.storage_ = std::move(grown);
    queue.head_ = 0;
  }
  const std::size_t room = queue.storage_.size();
  std::size_t tail = (queue.head_ + queue.size_) % room;
  // The free space may be split at the end of the storage: two copies.
  const std::size_t first = std::min(samples.size(), room - tail);
  std::copy_n(samples.begin(), first, queue.storage_.begin() + static_cast<std::ptrdiff_t>(tail));
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), queue.storage_.begin());
  queue.size_ += samples.size();
}

}  // namespace kova::audio
