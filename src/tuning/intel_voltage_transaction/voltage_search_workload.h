#pragma once
// The load the voltage pre-screen measures under while an offset is in force.
#include <atomic>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "tuning/workload/fixed_workload.h"

namespace kova::tuning::voltage {

// 8 s, 2 workers with 1 MiB of checked memory each, 250 ms bursts, no pause between
// batches, no injected fault.
workload::WorkloadSettings voltage_search_workload_settings();

// The body of the pre-screen's load thread: the fixed workload until its 8 s end or
// the caller's stop flag, with a pause control that nothing else holds.
Result<workload::WorkloadReport> voltage_search_workload_main(platform::Threads& threads, platform::Clock& clock,
                                                              const std::atomic<bool>& stop);

}  // namespace kova::tuning::voltage
