#pragma once
// How built chains reach the route thread and go back: two wait-free single-producer
// rings of chain boxes. The controller (its callers serialise their calls) pushes onto
// `incoming` and frees what comes back on `retired`; the route thread takes from
// `incoming` and pushes every chain it lets go onto `retired`, so it never frees one.
// Include from .cpp files only: it brings the Boost ring.
#include <atomic>
#include <cstddef>

#include <boost/lockfree/spsc_queue.hpp>

#include "dsp/runtime_dsp.h"

namespace kova::audio {

struct ChainHandoff {
  // Two chains may wait; a third update is refused.
  static constexpr std::size_t kWaiting = 2;
  // Between two of the controller's calls the route thread lets go of at most the
  // chains it held then (current, fading out, two waiting) and one pushed since.
  static constexpr std::size_t kRetired = 8;

  ChainHandoff() = default;
  ChainHandoff(const ChainHandoff&) = delete;
  ChainHandoff& operator=(const ChainHandoff&) = delete;
  // Whatever is still on either ring goes with the last owner.
  ~ChainHandoff() {
    free_retired();
    DspChain* box = nullptr;
    while (incoming.pop(box)) delete box;
  }

  // Controller side.
  void free_retired() {
    DspChain* box = nullptr;
    while (retired.pop(box)) delete box;
  }

  boost::lockfree::spsc_queue<DspChain*, boost::lockfree::capacity<kWaiting>> incoming;
  boost::lockfree::spsc_queue<DspChain*, boost::lockfree::capacity<kRetired>> retired;
  // Set by the route thread when it takes no more chains.
  std::atomic<bool> receiver_closed{false};
};

}  // namespace kova::audio
