#pragma once
// Clocks and timing loops shared by the benchmark programs: wall and this thread's
// CPU time, a call's mean time over rounds, and two jobs timed in turn round by round
// (ours, then the anchor) so that a busy spell of the machine falls on both.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace kova::bench {

inline double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of the calling thread: what load on other cores does not add to.
inline double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wall time of a call, averaged over `rounds` calls, in milliseconds.
template <class Call>
double ms_per_call(int rounds, Call&& call) {
  const double start = wall_seconds();
  for (int i = 0; i < rounds; ++i) call();
  return (wall_seconds() - start) * 1e3 / rounds;
}

// The same in this thread's CPU time.
template <class Call>
double cpu_ms_per_call(int rounds, Call&& call) {
  const double start = thread_cpu_seconds();
  for (int i = 0; i < rounds; ++i) call();
  return (thread_cpu_seconds() - start) * 1e3 / rounds;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Interleaved {
  double ours = -1;    // seconds of ours' best round
  double anchor = -1;  // seconds of the anchor's best round
  double ratio() const { return ours > 0 && anchor > 0 ? ours / anchor : -1; }
};

// `rounds` rounds, each timing `ours` then `anchor` once on `clock` (wall_seconds or
// thread_cpu_seconds); the best round of each. Another program on the same cores only
// ever adds time (to the clock, or as caches and pages it took), so each job's least
// time is the one it alone cost; the two in turn keep a long busy spell on both.
template <class Clock, class Ours, class Anchor>
Interleaved interleaved(int rounds, Clock&& clock, Ours&& ours, Anchor&& anchor) {
  std::vector<double> ours_s, anchor_s;
  for (int round = 0; round < rounds; ++round) {
    double start = clock();
    ours();
    ours_s.push_back(clock() - start);
    start = clock();
    anchor();
    anchor_s.push_back(clock() - start);
  }
  return {*std::min_element(ours_s.begin(), ours_s.end()), *std::min_element(anchor_s.begin(), anchor_s.end())};
}

// How many calls of `one_call_s` seconds fill a batch of `batch_s`, at least one.
inline int calls_in(double batch_s, double one_call_s) {
  return std::max(1, static_cast<int>(batch_s / std::max(one_call_s, 1e-7)));
}

// `interleaved` on this thread's CPU clock for calls too short for it to resolve one:
// each round times a batch of `calls` calls of each; the best batch of each, per call.
template <class Ours, class Anchor>
Interleaved cpu_batches_in_turn(int rounds, int calls, Ours&& ours, Anchor&& anchor) {
  const Interleaved batches = interleaved(
      rounds, thread_cpu_seconds, [&] { for (int i = 0; i < calls; ++i) ours(); },
      [&] { for (int i = 0; i < calls; ++i) anchor(); });
  return {batches.ours / calls, batches.anchor / calls};
}

}  // namespace kova::bench
