#include "games/cpu_intelligence/cpu_fingerprints.h"

#include <chrono>
#include <cstdio>

#include "core/text.h"

namespace kova::games {
namespace {

// powercfg answers its query within a second or two; one that takes longer is stuck.
constexpr std::chrono::seconds kPowercfgTimeLimit{30};

}  // namespace

std::string fnv1a_hex(std::string_view text) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001B3ULL;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

std::string cpu_topology_text(const std::vector<CpuSetInfo>& cpu_sets) {
  std::string text;
  for (const auto& s : cpu_sets) {
    for (const unsigned value : {static_cast<unsigned>(s.id), unsigned{s.group}, unsigned{s.logical_processor_index},
                                 unsigned{s.core_index}, unsigned{s.last_level_cache_index},
                                 unsigned{s.numa_node_index}}) {
      text += std::to_string(value) + ':';
    }
    text += std::to_string(s.efficiency_class) + ';';
  }
  return text;
}

std::string cpu_topology_fingerprint(const std::vector<CpuSetInfo>& cpu_sets) {
  return fnv1a_hex(cpu_topology_text(cpu_sets));
}

std::string cpu_environment_text(platform::Platform& platform) {
  std::string text;
  for (const char* name : {"PROCESSOR_IDENTIFIER", "NUMBER_OF_PROCESSORS", "PROCESSOR_ARCHITECTURE"}) {
    auto value = platform.environment.get_var(name);
    text += std::string(name) + '=';
    if (value && text::is_valid_utf8(*value)) text += *value;
    text += ';';
  }
  // Started by its full path in the system directory, never found on the search path;
  // only the active scheme is read, its exit status is not looked at. A run that had to
  // be ended (stuck, or the application closing) names no scheme.
  platform::ChildRequest request;
  request.program = platform.system_programs.system_directory() + "\\powercfg.exe";
  request.args = {"/getactivescheme"};
  request.time_limit = kPowercfgTimeLimit;
  request.tied_to_starter = true;
  if (auto outcome = platform.system_programs.run(request); outcome && !outcome->killed_at_time_limit &&
                                                             !outcome->stopped()) {
    text += "POWER_SCHEME=" + text::sanitize_utf8(outcome->stdout_data) + text::sanitize_utf8(outcome->stderr_data);
  }
  return text;
}

std::string cpu_environment_fingerprint(platform::Platform& platform) {
  return fnv1a_hex(cpu_environment_text(platform));
}

}  // namespace kova::games
