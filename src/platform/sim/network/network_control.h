#pragma once
// The outside control's ops for the machine's network and firmware identity:
//   "network" {"hosts": {name: "127.0.0.1:PORT" | null}, "trusted_roots": [PEM]}: a
//     name with an address is reached there, null takes it out; the roots, when given,
//     replace those trusted before.
//   "if_table" {"rows": [SimInterfaceRow...]}: the rows GetIfTable2 lists from now on.
//   "firmware" {"system_uuid"?: text | null, "smbios_version"?: [major, minor]}.
#include "core/result.h"
#include "json/value.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

Result<json::Value> apply_network_request(SimMachine& machine, const json::Value& request);
Result<json::Value> apply_if_table_request(SimMachine& machine, const json::Value& request);
Result<json::Value> apply_firmware_request(SimMachine& machine, const json::Value& request);

}  // namespace kova::platform::sim
