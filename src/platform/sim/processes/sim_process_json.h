#pragma once
// Processes, threads and windows of the simulated machine in the JSON form the
// machine's store and profiles hold them, for the outside control. A reader refuses
// a member its record has no field for, naming it ("unknown member \"threads[0].load\"").
#include "core/result.h"
#include "json/value.h"
#include "platform/sim/machine/machine_state.h"

namespace kova::platform::sim {

json::Value process_json(const SimProcess& process);
Result<SimProcess> process_from_json(const json::Value& value);
Result<SimThread> thread_from_json(const json::Value& value);
Result<SimWorkload> workload_from_json(const json::Value& value);
Result<SimIoRate> io_rate_from_json(const json::Value& value);
Result<SimProtection> protection_from_json(const json::Value& value);
Result<SimWindow> window_from_json(const json::Value& value);
Result<SimWorkingSet> working_set_from_json(const json::Value& value);
Result<SimGroupAffinity> group_affinity_from_json(const json::Value& value);
Result<std::vector<std::uint32_t>> cpu_set_ids_from_json(const json::Value& value);

}  // namespace kova::platform::sim
