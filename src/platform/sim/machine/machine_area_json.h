#pragma once
// The stored form of each machine area: the JSON of the state's members it holds,
// written as the whole machine's JSON writes them. The registry is stored one key to
// a row, so a value write touches one key.
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/sim/machine/machine_areas.h"
#include "platform/sim/machine/machine_state.h"

namespace kova::platform::sim {

// Whole areas (every area but the registry, which these treat as one list).
std::string encode_area(MachineArea area, const MachineState& state);
// Replaces the area's members of `into` with what `text` holds.
Result<void> decode_area(MachineArea area, std::string_view text, MachineState& into);
bool same_area(MachineArea area, const MachineState& a, const MachineState& b);
void copy_area(MachineArea area, const MachineState& from, MachineState& to);

// One registry key's row: named by its root and path without regard to case.
std::string registry_row_key(const SimRegistryKey& key);
std::string encode_registry_key(const SimRegistryKey& key);
Result<SimRegistryKey> decode_registry_key(std::string_view text);

}  // namespace kova::platform::sim
