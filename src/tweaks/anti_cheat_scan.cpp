#include "tweaks/anti_cheat_scan.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "storage/process_identity.h"

namespace kova::tweaks {
namespace {

bool same_ascii_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

AntiCheatEnvironment scan_anti_cheat_processes(platform::Processes& processes) {
  AntiCheatEnvironment env;
  for (const auto& entry : storage::list_processes(processes)) {
    const std::string& name = entry.exe_name;
    env.valorant |= same_ascii_name(name, "VALORANT-Win64-Shipping.exe");
    env.vanguard |= same_ascii_name(name, "vgc.exe") || same_ascii_name(name, "vgtray.exe");
    env.easyanticheat |= same_ascii_name(name, "easyanticheat.exe") || same_ascii_name(name, "easyanticheat_eos.exe");
  }
  return env;
}

json::Value anti_cheat_json(const AntiCheatEnvironment& env) {
  return json::Value::map(
      {{"easyanticheat", env.easyanticheat}, {"valorant", env.valorant}, {"vanguard", env.vanguard}});
}

}  // namespace kova::tweaks
