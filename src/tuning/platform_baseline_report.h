#pragma once
// The platform baseline report: the inventory as one JSON document in a fixed key
// order, every optional field present (null when empty). The CPU Set topology, the
// SMBIOS identity and memory devices and the capabilities come from their own
// writers.
#include "json/value.h"
#include "tuning/platform_inventory.h"

namespace kova::tuning {

json::Value serialize_platform_baseline(const PlatformBaseline& baseline);

}  // namespace kova::tuning
