#pragma once
// Wall time of a call, averaged over `rounds` calls, for the script-style benchmarks.
#include <chrono>

namespace kova::bench {

template <class Call>
double ms_per_call(int rounds, Call&& call) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) call();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
}

}  // namespace kova::bench
