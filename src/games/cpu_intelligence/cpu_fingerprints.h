#pragma once
// Fingerprints that tell whether a stored calibration still describes this machine:
// 16 lowercase hex digits of a 64-bit FNV-1a hash over a text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "games/cpu_sets/cpu_set_topology.h"
#include "platform/platform.h"

namespace kova::games {

std::string fnv1a_hex(std::string_view text);

// "id:group:lp:core:llc:numa:class;" per CPU Set, in list order. Scheduling class,
// parking and allocation change at run time and are left out.
std::string cpu_topology_text(const std::vector<CpuSetInfo>& cpu_sets);
std::string cpu_topology_fingerprint(const std::vector<CpuSetInfo>& cpu_sets);

// The processor variables and, when powercfg could be run, the active power scheme
// as powercfg reports it (standard output, then standard error).
std::string cpu_environment_text(platform::Platform& platform);
std::string cpu_environment_fingerprint(platform::Platform& platform);

}  // namespace kova::games
