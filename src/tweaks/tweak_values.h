#pragma once
// What the registry tweaks share: the place of one value, the numbers a snapshot
// holds, and the failure of an apply that may already have written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "platform/registry.h"
#include "tweaks/registry_values.h"
#include "tweaks/tweak.h"

namespace kova::tweaks {

// One registry value a tweak owns.
struct RegistrySpot {
  RegistryRoot hive;
  const char* path;
  const char* name;
};

inline std::optional<std::uint32_t> read_dword(platform::Registry& r, const RegistrySpot& s) {
  return read_registry_dword(r, s.hive, s.path, s.name);
}
inline std::optional<std::string> read_text(platform::Registry& r, const RegistrySpot& s) {
  return read_registry_text(r, s.hive, s.path, s.name);
}
inline Result<void> write_dword(platform::Registry& r, const RegistrySpot& s, std::uint32_t value) {
  return write_registry_dword(r, s.hive, s.path, s.name, value);
}
inline Result<void> write_text(platform::Registry& r, const RegistrySpot& s, const std::string& text) {
  return write_registry_string(r, s.hive, s.path, s.name, text);
}
inline Result<void> delete_value(platform::Registry& r, const RegistrySpot& s) {
  return delete_registry_value(r, s.hive, s.path, s.name);
}

// A value read as a JSON number, null when it is absent. Filled in place rather than
// chosen between two temporaries, which GCC 12's optimiser takes for a read of
// uninitialised memory (-Wmaybe-uninitialized).
inline json::Value dword_json(const std::optional<std::uint32_t>& value) {
  json::Value out;
  if (value) out = json::Value(*value);
  return out;
}

// The entry `name` of a snapshot object when it is a non-negative integer, as the
// 32 bits a REG_DWORD holds; nullopt for anything else (missing, negative, fractional,
// text, or a snapshot that is no object).
inline std::optional<std::uint32_t> snapshot_number(const json::Value& snapshot, std::string_view name) {
  const json::Value* v = snapshot.find(name);
  if (!v) return std::nullopt;
  auto n = v->as_u64();
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// An apply's failure after its first write: the transaction must restore.
inline std::expected<void, TweakApplyFailure> with_rollback(Result<void> written) {
  if (!written) return std::unexpected(TweakApplyFailure{written.error().message, true});
  return {};
}

}  // namespace kova::tweaks
