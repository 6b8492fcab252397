/*
 * Fixes the settings of the pre-screen load in one place and runs the shared workload with them on
 * the caller's threads, clock and stop flag.
 */
#include "tuning/intel_voltage_transaction/voltage_search_workload.h"

namespace kova::tuning::voltage {

workload::WorkloadSettings voltage_search_workload_settings() {
  // The 8,000 ms span 32 burst periods of 250 ms, and the two workers use 2 MiB together.
  return workload::WorkloadSettings{.duration_ms = 8'000,
                                    .workers = 2,
                                    .memory_bytes_per_worker = 1'048'576,
                                    .memory_check = true,
                                    .burst_period_ms = 250,
                                    .batch_interval_us = 0,
                                    .fault = std::nullopt};
}

Result<workload::WorkloadReport> voltage_search_workload_main(platform::Threads& threads, platform::Clock& clock,
                                                              const std::atomic<bool>& stop) {
  // Local to this call, so no other code can pause the load.
  const workload::PauseControl own_pause;
  return workload::run_fixed_workload(threads, clock, voltage_search_workload_settings(), stop, own_pause);
}

}  // namespace kova::tuning::voltage
