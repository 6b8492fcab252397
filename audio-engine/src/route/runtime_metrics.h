#pragma once
// The route thread's measurements: the last 256 DSP block times with their
// nearest-rank percentiles, and the sample queue that carries captured samples to
// the render side. Nothing here allocates after creation while the queue stays
// within its initial room.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kova::audio {

struct BlockTimingRing {
  static constexpr std::size_t kSlots = 256;
  std::array<std::uint64_t, kSlots> samples{};
  std::uint64_t index = 0;
  std::uint64_t count = 0;
};

struct BlockTimingPercentiles {
  std::uint64_t p50 = 0, p95 = 0, p99 = 0;
  bool operator==(const BlockTimingPercentiles&) const = default;
};

void push_block_time(BlockTimingRing& ring, std::uint64_t micros);
// Over a sorted copy of the valid samples: rank ceil(n × p / 100) − 1.
BlockTimingPercentiles dsp_timing_percentiles(const BlockTimingRing& ring);

// Interleaved samples, oldest first, in one ring of storage.
class RouteSampleQueue {
 public:
  static constexpr std::size_t kInitialRoom = 65536;
  RouteSampleQueue() : storage_(kInitialRoom) {}

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return storage_.size(); }
  // Copies the first `out.size()` samples out and removes them (fewer when it
  // holds fewer); the number moved.
  std::size_t pop_front(std::span<float> out);
  // Test access: the sample `i` places from the front.
  float at(std::size_t i) const { return storage_[(head_ + i) % storage_.size()]; }

 private:
  friend void route_queue_extend(RouteSampleQueue& queue, std::span<const float> samples);
  std::vector<float> storage_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// Appends at the back in order, wrapping around the end of the storage; grows the
// storage only when the samples would not fit.
void route_queue_extend(RouteSampleQueue& queue, std::span<const float> samples);

}  // namespace kova::audio
