#include "tuning/workload/fixed_workload.h"

#include <bit>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kova::tuning::workload {
namespace {

constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;
constexpr std::uint64_t kIncrement = 1442695040888963407ULL;
constexpr std::uint64_t kBatchSteps = 4096;
constexpr std::uint64_t kNsPerMs = 1'000'000;

std::uint64_t lcg_step(std::uint64_t state) { return state * kMultiplier + kIncrement; }

std::uint64_t seed_of(std::uint32_t worker) { return 0x9E3779B97F4A7C15ULL * (std::uint64_t{worker} + 1); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

struct WorkerResult {
  std::uint64_t iterations = 0, checksum = 0, memory_checks = 0, memory_mismatches = 0, checksum_mismatches = 0;
  std::optional<std::string> error;
};

class Worker {
 public:
  Worker(std::uint32_t index, const WorkloadSettings& settings, platform::Clock& clock, std::uint64_t end_ns,
         const std::atomic<bool>& stop, const std::atomic<bool>& halt, const PauseControl& pause)
      : index_(index), settings_(settings), clock_(clock), end_ns_(end_ns), stop_(stop), halt_(halt),
        pause_(pause), memory_(settings.memory_check ? settings.memory_bytes_per_worker / 8 : 0) {}

  WorkerResult run(std::uint64_t start_ns) {
    const std::uint64_t seed = seed_of(index_);
    std::uint64_t state = seed;
    while (!over()) {
      if (pause_.paused.load()) {
        clock_.sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (resting(start_ns)) {
        clock_.sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      for (std::uint64_t i = 0; i < kBatchSteps; ++i) {
        state = lcg_step(state);
        result_.checksum += std::rotl(state, static_cast<int>(state >> 58));
      }
      result_.iterations += kBatchSteps;
      if (state != lcg_state_after(seed, result_.iterations) || injected(InjectedFault::checksum)) {
        result_.checksum_mismatches += 1;
        return failed(injected(InjectedFault::checksum) ? kInjectedChecksumFault : kLcgMismatch);
      }
      if (!memory_.empty() && !memory_pattern_holds(state)) return std::move(result_);
      if (settings_.batch_interval_us > 0) clock_.sleep_for(std::chrono::microseconds(settings_.batch_interval_us));
    }
    if (state != lcg_state_after(seed, result_.iterations)) {
      result_.checksum_mismatches += 1;
      return failed(kFinalLcgMismatch);
    }
    return std::move(result_);
  }

 private:
  bool over() const { return stop_.load() || halt_.load() || clock_.monotonic_ns() >= end_ns_; }
  bool injected(InjectedFault fault) const { return settings_.fault == fault; }
  // In burst mode the odd periods rest.
  bool resting(std::uint64_t start_ns) const {
    if (!settings_.burst_period_ms) return false;
    const std::uint64_t period_ns = *settings_.burst_period_ms * kNsPerMs;
    return ((clock_.monotonic_ns() - start_ns) / period_ns) % 2 == 1;
  }
  bool memory_pattern_holds(std::uint64_t state) {
    for (std::size_t i = 0; i < memory_.size(); ++i) memory_[i] = state ^ (i * kMultiplier);
    result_.memory_checks += 1;
    bool holds = !injected(InjectedFault::memory);
    for (std::size_t i = 0; i < memory_.size() && holds; ++i) holds = memory_[i] == (state ^ (i * kMultiplier));
    if (holds) return true;
    result_.memory_mismatches += 1;
    result_.error = injected(InjectedFault::memory) ? kInjectedMemoryFault : kMemoryPatternMismatch;
    return false;
  }
  WorkerResult failed(const char* message) {
    result_.error = message;
    return std::move(result_);
  }

  const std::uint32_t index_;
  const WorkloadSettings& settings_;
  platform::Clock& clock_;
  const std::uint64_t end_ns_;
  const std::atomic<bool>& stop_;
  const std::atomic<bool>& halt_;
  const PauseControl& pause_;
  std::vector<std::uint64_t> memory_;
  WorkerResult result_;
};

Result<void> check_settings(const WorkloadSettings& s) {
  if (s.burst_period_ms && *s.burst_period_ms == 0) return fail(kBurstPeriodZero);
  if (s.duration_ms < 1 || s.duration_ms > kWorkloadLongestMs || s.workers < 1 || s.workers > kWorkloadMostWorkers ||
      s.memory_bytes_per_worker > kWorkloadWorkerMemoryLimit ||
      s.memory_bytes_per_worker * s.workers > kWorkloadMemoryLimit ||
      s.batch_interval_us > kWorkloadLongestBatchIntervalUs)
    return fail(kWorkloadOutOfRange);
  return {};
}

}  // namespace

std::uint64_t lcg_state_after(std::uint64_t seed, std::uint64_t steps) {
  // x -> a x + c applied n times is x -> A x + C; square (a, c) for each bit of n.
  std::uint64_t a = kMultiplier, c = kIncrement, total_a = 1, total_c = 0;
  for (; steps > 0; steps >>= 1) {
    if (steps & 1) {
      total_a *= a;
      total_c = total_c * a + c;
    }
    c = (a + 1) * c;
    a *= a;
  }
  return total_a * seed + total_c;
}

Result<WorkloadReport> run_fixed_workload(platform::Threads& threads, platform::Clock& clock,
                                          const WorkloadSettings& settings, const std::atomic<bool>& stop,
                                          const PauseControl& pause) {
  if (auto checked = check_settings(settings); !checked) return std::unexpected(checked.error());
  const std::uint64_t start_ns = clock.monotonic_ns();
  const std::uint64_t end_ns = start_ns + settings.duration_ms * kNsPerMs;
  // A worker's error ends the run for every worker.
  std::atomic<bool> halt{false};
  std::vector<std::optional<WorkerResult>> results(settings.workers);
  std::vector<std::unique_ptr<platform::Thread>> running;
  std::optional<std::string> start_error;
  for (std::uint32_t i = 0; i < settings.workers; ++i) {
    auto thread = threads.spawn("fixed-workload-" + std::to_string(i), 0, [&, i] {
      try {
        Worker worker(i, settings, clock, end_ns, stop, halt, pause);
        results[i] = worker.run(start_ns);
        if (results[i]->error) halt.store(true);
      } catch (...) {
        halt.store(true);
      }
    });
    if (!thread) {
      halt.store(true);
      start_error = kWorkerDied;
      break;
    }
    running.push_back(std::move(*thread));
  }
  for (auto& thread : running) thread->join();

  WorkloadReport report;
  report.duration_ms = settings.duration_ms;
  report.requested_workers = settings.workers;
  report.memory_bytes_per_worker = settings.memory_bytes_per_worker;
  report.error = start_error;
  for (std::uint32_t i = 0; i < settings.workers; ++i) {
    if (!results[i]) {
      if (!report.error) report.error = kWorkerDied;
      continue;
    }
    const WorkerResult& r = *results[i];
    report.completed_workers += 1;
    report.iterations = saturating_add(report.iterations, r.iterations);
    report.checksum ^= std::rotl(r.checksum, static_cast<int>((i * 7) % 64));
    report.memory_checks = saturating_add(report.memory_checks, r.memory_checks);
    report.memory_mismatches = saturating_add(report.memory_mismatches, r.memory_mismatches);
    report.checksum_mismatches = saturating_add(report.checksum_mismatches, r.checksum_mismatches);
    if (r.error && !report.error) report.error = r.error;
  }
  const std::uint64_t ended_ns = clock.monotonic_ns();
  report.elapsed_ms = (ended_ns - start_ns) / kNsPerMs;
  if (report.error)
    report.status = WorkloadStatus::Error;
  else
    report.status = ended_ns < end_ns ? WorkloadStatus::Cancelled : WorkloadStatus::Completed;
  return report;
}

}  // namespace kova::tuning::workload
