#pragma once
// The outside control's "dpapi" op: {"protect": text, "user": name} answers
// {"blob": Base64} — what that user of this machine would have protected, as a file
// copied from another profile carries it.
#include "core/result.h"
#include "json/value.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

Result<json::Value> apply_dpapi_request(SimMachine& machine, const json::Value& request);

}  // namespace kova::platform::sim
