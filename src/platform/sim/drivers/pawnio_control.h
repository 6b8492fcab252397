#pragma once
// The machine control's "pawnio" op: what a person or another program does to the
// PawnIO driver and the registers it reaches.
//
// {"op": "pawnio", "state": "running" | "stopped" | "absent", "msr": {"index", "value",
// "processor"?}}: "state" starts, stops, installs or removes the driver's service;
// "msr" writes a register as another program would (a processor's own register on
// `processor`, or on every processor when none is named). Both need a machine whose
// profile names the driver. Answers {"state"} as it is afterwards.
#include "core/result.h"
#include "json/value.h"

namespace kova::platform::sim {

class SimMachine;

Result<json::Value> apply_pawnio_request(SimMachine& machine, const json::Value& request);

}  // namespace kova::platform::sim
