#pragma once
// Every allocation of the audio test binary passes through one counter (defined with
// the real-time allocation test); a test counts those made on its own thread.
#include <cstddef>

namespace kova::testing {

void count_allocations_on_this_thread(bool on);
std::size_t allocations_counted_on_this_thread();

}  // namespace kova::testing
