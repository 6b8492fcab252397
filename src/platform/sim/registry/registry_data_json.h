#pragma once
// The state file's form of a registry value: {"name", "type", "data"} with the data in
// the form its type reads naturally (a string for REG_SZ, a number for REG_DWORD, a
// list for REG_MULTI_SZ), or {"name", "type", "hex"} whenever the bytes are not what
// that natural form gives back (a string without its NUL, an odd length, any other
// type), so that every value survives a restart byte for byte.
#include "json/json.h"
#include "platform/sim/machine/machine_state.h"

namespace kova::platform::sim {

json::Decoded<SimRegistryValue> decode_registry_value(const json::Value& v);
json::Value encode_registry_value(const SimRegistryValue& value);

}  // namespace kova::platform::sim
