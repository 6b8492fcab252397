#pragma once
// Which anti-cheat systems run right now, judged by process names; reported with
// every single-tweak apply.
#include "json/value.h"
#include "platform/processes.h"

namespace kova::tweaks {

struct AntiCheatEnvironment {
  bool valorant = false;
  bool vanguard = false;
  bool easyanticheat = false;
  bool operator==(const AntiCheatEnvironment&) const = default;
};

// Never fails: an unreadable process list finds nothing.
AntiCheatEnvironment scan_anti_cheat_processes(platform::Processes& processes);

// {"easyanticheat", "valorant", "vanguard"} in key order.
json::Value anti_cheat_json(const AntiCheatEnvironment& env);

}  // namespace kova::tweaks
