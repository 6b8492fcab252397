#pragma once
#include <unistd.h>

#include <chrono>

namespace kova::testing {

// Whether `done()` comes true within 30 s, looked at every 10 ms. The bound only ends a
// failing wait: a loaded two-core machine may take seconds to settle a desktop's start.
template <class F>
bool eventually(F done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    if (done()) return true;
    usleep(10'000);
  }
  return done();
}

}  // namespace kova::testing
