#pragma once
// The machine's data-protection keys: one secret per Windows user of the machine,
// made the first time something is protected for that user and kept with the
// machine's identity, so every process of the user opens what another protected.
#include <string>

namespace kova::platform::sim {

struct SimUserProtectionKey {
  std::string user;
  std::string key_hex;  // 32 bytes
  bool operator==(const SimUserProtectionKey&) const = default;
};

}  // namespace kova::platform::sim
