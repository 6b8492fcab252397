// The fixed workload on a clock that moves as the run reads it: its bounds, its
// generator's jump against stepping, how a run ends (its duration, the stop flag, an
// injected fault) and the voltage pre-screen's load.
#include "tuning/workload/fixed_workload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "support/sim_test.h"
#include "tuning/intel_voltage_transaction/voltage_search_workload.h"

namespace kova::tuning::workload {
namespace {

// Every monotonic reading lies `step_ns` after the last, and a sleep moves it on: time
// passes as the workers run, without waiting for it.
class SteppingClock final : public platform::Clock {
 public:
  explicit SteppingClock(std::uint64_t step_ns) : step_ns_(step_ns) {}
  std::uint64_t precise_filetime() override { return 0; }
  std::uint64_t monotonic_ns() override { return now_ += step_ns_; }
  void sleep_for(std::chrono::nanoseconds duration) override {
    now_ += static_cast<std::uint64_t>(duration.count());
  }

 private:
  const std::uint64_t step_ns_;
  std::atomic<std::uint64_t> now_{0};
};

class FixedWorkloadTest : public testing::SimTest {
 protected:
  Result<WorkloadReport> run(const WorkloadSettings& settings, std::uint64_t step_ms = 1) {
    SteppingClock clock(step_ms * 1'000'000);
    return run_fixed_workload(platform().threads, clock, settings, stop_, pause_);
  }
  static WorkloadSettings small() {
    return {.duration_ms = 50, .workers = 2, .memory_bytes_per_worker = 4096, .memory_check = true};
  }

  std::atomic<bool> stop_{false};
  PauseControl pause_;
};

TEST(FixedWorkloadGenerator, TheJumpFromTheSeedEqualsStepping) {
  const std::uint64_t seed = 0x0123456789ABCDEFULL;
  std::uint64_t stepped = seed;
  std::uint64_t done = 0;
  for (std::uint64_t steps : {0ULL, 1ULL, 2ULL, 3ULL, 4095ULL, 4096ULL, 100'000ULL}) {
    for (; done < steps; ++done) stepped = stepped * 6364136223846793005ULL + 1442695040888963407ULL;
    EXPECT_EQ(lcg_state_after(seed, steps), stepped) << steps;
  }
}

TEST_F(FixedWorkloadTest, SettingsOutsideTheBoundsAreRefusedBeforeAnyWorkerStarts) {
  struct Case {
    const char* what;
    WorkloadSettings settings;
    const char* error;
  };
  const auto with = [](auto change) {
    WorkloadSettings s = small();
    change(s);
    return s;
  };
  const Case cases[] = {
      {"a burst period of 0", with([](auto& s) { s.burst_period_ms = 0; }), kBurstPeriodZero},
      {"no duration", with([](auto& s) { s.duration_ms = 0; }), kWorkloadOutOfRange},
      {"over 30 minutes", with([](auto& s) { s.duration_ms = 1'800'001; }), kWorkloadOutOfRange},
      {"no worker", with([](auto& s) { s.workers = 0; }), kWorkloadOutOfRange},
      {"65 workers", with([](auto& s) { s.workers = 65; }), kWorkloadOutOfRange},
      {"a worker over 256 MiB", with([](auto& s) { s.memory_bytes_per_worker = (256ULL << 20) + 1; }),
       kWorkloadOutOfRange},
      {"over 512 MiB together", with([](auto& s) {
         s.workers = 3;
         s.memory_bytes_per_worker = 200ULL << 20;
       }),
       kWorkloadOutOfRange},
      {"a batch interval over 100 ms", with([](auto& s) { s.batch_interval_us = 100'001; }), kWorkloadOutOfRange},
  };
  for (const Case& c : cases) {
    auto report = run(c.settings);
    ASSERT_FALSE(report) << c.what;
    EXPECT_EQ(report.error().message, c.error) << c.what;
  }
}

// How a run ends: its duration, the stop flag, a pause over all of it, or a fault it
// injects (which stops every worker).
TEST_F(FixedWorkloadTest, EachEndOfARunIsItsStatus) {
  struct Case {
    const char* what;
    WorkloadSettings settings;
    bool stopped, paused;
    WorkloadStatus status;
    std::optional<std::string> error;
    std::uint64_t checksum_mismatches, memory_mismatches;
  };
  const auto with = [](auto change) {
    WorkloadSettings s = small();
    change(s);
    return s;
  };
  const Case cases[] = {
      {"its duration", small(), false, false, WorkloadStatus::Completed, std::nullopt, 0, 0},
      {"the stop flag", small(), true, false, WorkloadStatus::Cancelled, std::nullopt, 0, 0},
      {"an injected checksum fault", with([](auto& s) { s.fault = InjectedFault::checksum; }), false, false,
       WorkloadStatus::Error, kInjectedChecksumFault, 2, 0},
      {"an injected memory fault", with([](auto& s) { s.fault = InjectedFault::memory; }), false, false,
       WorkloadStatus::Error, kInjectedMemoryFault, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stop_.store(c.stopped);
    pause_.paused.store(c.paused);
    auto report = run(c.settings);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->status, c.status);
    EXPECT_EQ(report->error, c.error);
    EXPECT_EQ(report->requested_workers, 2u);
    EXPECT_EQ(report->completed_workers, 2u);
    EXPECT_EQ(report->duration_ms, 50u);
    // A fault stops the other worker too, before or after its own first check.
    EXPECT_EQ(report->checksum_mismatches > 0, c.checksum_mismatches > 0);
    EXPECT_LE(report->checksum_mismatches, c.checksum_mismatches);
    EXPECT_EQ(report->memory_mismatches > 0, c.memory_mismatches > 0);
    EXPECT_LE(report->memory_mismatches, c.memory_mismatches);
    if (c.status == WorkloadStatus::Completed) {
      EXPECT_GE(report->elapsed_ms, 50u);
      EXPECT_GT(report->iterations, 0u);
      EXPECT_GT(report->memory_checks, 0u);
    }
    if (c.stopped) {
      EXPECT_EQ(report->iterations, 0u);
    }
  }
  // Paused the whole time: the run lasts its duration and does no work.
  stop_.store(false);
  pause_.paused.store(true);
  auto paused = run(small());
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->status, WorkloadStatus::Completed);
  EXPECT_EQ(paused->iterations, 0u);
}

TEST_F(FixedWorkloadTest, TheVoltagePrescreenLoadRunsItsEightSecondsOnTwoCheckedWorkers) {
  const WorkloadSettings settings = voltage::voltage_search_workload_settings();
  EXPECT_EQ(settings.burst_period_ms, 250u);
  EXPECT_EQ(settings.batch_interval_us, 0u);
  EXPECT_FALSE(settings.fault);
  SteppingClock clock(20'000'000);
  auto report = voltage::voltage_search_workload_main(platform().threads, clock, stop_);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->status, WorkloadStatus::Completed);
  EXPECT_EQ(report->duration_ms, 8'000u);
  EXPECT_GE(report->elapsed_ms, 8'000u);
  EXPECT_EQ(report->requested_workers, 2u);
  EXPECT_EQ(report->completed_workers, 2u);
  EXPECT_EQ(report->memory_bytes_per_worker, 1'048'576u);
  EXPECT_GT(report->memory_checks, 0u);
  EXPECT_EQ(report->memory_mismatches, 0u);
  EXPECT_EQ(report->checksum_mismatches, 0u);
  EXPECT_EQ(report->error, std::nullopt);
}

}  // namespace
}  // namespace kova::tuning::workload
