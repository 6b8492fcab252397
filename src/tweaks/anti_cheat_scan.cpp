#include "tweaks/anti_cheat_scan.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/text.h"
#include "storage/process_identity.h"

namespace kova::tweaks {
namespace {

}  // namespace

AntiCheatEnvironment scan_anti_cheat_processes(platform::Processes& processes) {
  AntiCheatEnvironment env;
  for (const auto& entry : storage::list_processes(processes)) {
    const std::string& name = entry.exe_name;
    env.valorant |= text::equal_ignoring_ascii_case(name, "VALORANT-Win64-Shipping.exe");
    env.vanguard |= text::equal_ignoring_ascii_case(name, "vgc.exe") || text::equal_ignoring_ascii_case(name, "vgtray.exe");
    env.easyanticheat |= text::equal_ignoring_ascii_case(name, "easyanticheat.exe") || text::equal_ignoring_ascii_case(name, "easyanticheat_eos.exe");
  }
  return env;
}

json::Value anti_cheat_json(const AntiCheatEnvironment& env) {
  return json::Value::map(
      {{"easyanticheat", env.easyanticheat}, {"valorant", env.valorant}, {"vanguard", env.vanguard}});
}

}  // namespace kova::tweaks
