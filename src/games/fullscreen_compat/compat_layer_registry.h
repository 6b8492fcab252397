#pragma once
// The per-user compatibility layer value of a game's executable: HKEY_CURRENT_USER
// ...\AppCompatFlags\Layers, value named by the executable path.
#include <string>
#include <vector>

#include "core/result.h"
#include "games/fullscreen_compat/layer_value.h"
#include "platform/registry.h"

namespace kova::games {

inline constexpr const char* kCompatLayersKey =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

// The keys a first write may create, outermost first ("Software" itself never
// counts).
std::vector<std::string> compat_layer_key_chain();
// Deletes each of `keys` that is in the chain and empty again, innermost first; a
// key named by a damaged or planted record outside the chain is never touched.
void remove_created_compat_keys(platform::Registry& registry, const std::vector<std::string>& keys);

// Absent key or value: nullopt. String types only; another type is a read failure.
Result<LayerValue> read_compat_layer(platform::Registry& registry, const std::string& exe_path);
// nullopt deletes the value (an absent one is fine); text is written as REG_SZ.
Result<void> write_compat_layer(platform::Registry& registry, const std::string& exe_path, const LayerValue& value);

}  // namespace kova::games
