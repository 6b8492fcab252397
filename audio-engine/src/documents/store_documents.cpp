// The store's two whole-document kinds: the bindings and the route profiles.
#include <algorithm>

#include "documents/document_validation.h"
#include "documents/store.h"
#include "engine/engine_clock.h"
#include "json/writer.h"

namespace kova::audio {
namespace {

constexpr std::string_view kBindingsDocument = "bindings.json";
constexpr std::string_view kRouteProfilesDocument = "route-profiles.json";
constexpr const char* kProfileConflict = "实时路由配置已被修改；重新读取后再确认保存";

}  // namespace

EngineResult<void> Store::persist_bindings(const CheckedPath& document, const Bindings& bindings) {
  if (auto ok = refuse_after_failed_readback(); !ok) return ok;
  return persist_store_document(document, json::write_pretty(bindings_json(bindings)));
}

EngineResult<void> Store::persist_route_profiles(const CheckedPath& document,
                                                 const RouteProfiles& profiles) {
  if (auto ok = refuse_after_failed_readback(); !ok) return ok;
  return persist_store_document(document, json::write_pretty(route_profiles_json(profiles)));
}

EngineResult<Bindings> Store::load_bindings() {
  auto path = entry(kBindingsDocument);
  if (!path) return std::unexpected(path.error());
  auto bytes = read_if_exists(*path);
  if (!bytes) return std::unexpected(bytes.error());
  // A document never written reads as empty, revision 0, and is no snapshot.
  if (!*bytes) return Bindings{};
  auto bindings = bindings_from_text(**bytes);
  if (!bindings) return bindings;
  if (auto ok = validate_bindings(*bindings); !ok) return std::unexpected(ok.error());
  remember(*path, std::move(**bytes));
  return bindings;
}

EngineResult<Bindings> Store::save_bindings(Bindings bindings, std::uint64_t expected_revision,
                                            const std::vector<std::string>& known_game_ids) {
  if (auto ok = refuse_after_failed_readback(); !ok) return std::unexpected(ok.error());
  auto lock = lock_store();
  if (!lock) return std::unexpected(lock.error());
  if (auto ok = validate_bindings(bindings); !ok) return std::unexpected(ok.error());
  auto path = entry(kBindingsDocument);
  if (!path) return std::unexpected(path.error());
  auto stored_bytes = read_if_exists(*path);
  if (!stored_bytes) return std::unexpected(stored_bytes.error());
  std::uint64_t stored_revision = 0;
  if (*stored_bytes) {
    if (auto ok = check_read_snapshot(*path, **stored_bytes); !ok)
      return std::unexpected(ok.error());
    auto stored = bindings_from_text(**stored_bytes);
    if (!stored) return stored;
    if (auto ok = validate_bindings(*stored); !ok) return std::unexpected(ok.error());
    stored_revision = stored->revision;
  }
  if (expected_revision != stored_revision)
    return engine_fail("revision_conflict", "绑定已改变，请重新读取");
  for (const auto& [game_id, binding] : bindings.bindings) {
    if (std::ranges::find(known_game_ids, game_id) == known_game_ids.end())
      return engine_fail("unknown_game", "绑定引用了不存在的游戏 ID");
    auto preset = load_preset(binding.preset_id);
    if (!preset) return std::unexpected(preset.error());
    // Whatever `enabled` and `auto_apply` say: a disabled binding may be switched on.
    if (preset->kind == PresetKind::offline_semantic)
      return engine_fail("unsupported_binding",
                         "仅允许基础 DSP 或实时参考增强预设自动应用；离线语义预设不能自动应用");
    if (binding.route_profile_id) {
      if (auto profile = find_route_profile(*binding.route_profile_id); !profile)
        return std::unexpected(profile.error());
    }
  }
  if (expected_revision == UINT64_MAX)
    return engine_fail("revision_overflow", "绑定 revision 已达上限");
  bindings.revision = expected_revision + 1;
  if (*stored_bytes) {
    if (auto ok = back_up(*path); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = persist_bindings(*path, bindings); !ok) return std::unexpected(ok.error());
  return load_bindings();
}

EngineResult<RouteProfiles> Store::load_route_profiles() {
  auto path = entry(kRouteProfilesDocument);
  if (!path) return std::unexpected(path.error());
  auto bytes = read_if_exists(*path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return RouteProfiles{};
  auto profiles = route_profiles_from_text(**bytes);
  if (!profiles) return profiles;
  if (auto ok = validate_route_profiles(*profiles); !ok) return std::unexpected(ok.error());
  remember(*path, std::move(**bytes));
  return profiles;
}

EngineResult<RouteProfile> Store::find_route_profile(const Uuid& id) {
  auto profiles = load_route_profiles();
  if (!profiles) return std::unexpected(profiles.error());
  const auto found = profiles->profiles.find(id);
  if (found == profiles->profiles.end())
    return engine_fail("route_profile_not_found", "实时路由配置不存在或已被删除");
  return found->second;
}

EngineResult<RouteProfile> Store::save_route_profile(
    RouteProfile profile, std::optional<std::uint64_t> expected_revision) {
  if (auto ok = refuse_after_failed_readback(); !ok) return std::unexpected(ok.error());
  auto lock = lock_store();
  if (!lock) return std::unexpected(lock.error());
  if (auto ok = validate_route_profile_identity(profile); !ok) return std::unexpected(ok.error());
  auto path = entry(kRouteProfilesDocument);
  if (!path) return std::unexpected(path.error());
  auto stored_bytes = read_if_exists(*path);
  if (!stored_bytes) return std::unexpected(stored_bytes.error());
  RouteProfiles document;
  if (*stored_bytes) {
    if (auto ok = check_read_snapshot(*path, **stored_bytes); !ok)
      return std::unexpected(ok.error());
    auto stored = route_profiles_from_text(**stored_bytes);
    if (!stored) return std::unexpected(stored.error());
    if (auto ok = validate_route_profiles(*stored); !ok) return std::unexpected(ok.error());
    document = std::move(*stored);
  }
  const auto found = document.profiles.find(profile.id);
  const bool existing = found != document.profiles.end();
  if (existing ? expected_revision != found->second.revision : expected_revision.has_value())
    return engine_fail("revision_conflict", kProfileConflict);
  auto now = now_unix_ms(platform_.clock);
  if (!now) return std::unexpected(now.error());
  if (existing) {
    if (found->second.revision == UINT64_MAX)
      return engine_fail("revision_overflow", "路由配置 revision 已达上限");
    profile.revision = found->second.revision + 1;
    profile.created_unix_ms = found->second.created_unix_ms;
    if (auto ok = back_up(*path); !ok) return std::unexpected(ok.error());
  } else {
    profile.revision = 1;
    profile.created_unix_ms = *now;
  }
  // A clock set back never makes a change older than its creation.
  profile.updated_unix_ms = std::max(*now, profile.created_unix_ms);
  if (auto ok = validate_route_profile_identity(profile); !ok) return std::unexpected(ok.error());
  if (document.revision == UINT64_MAX)
    return engine_fail("revision_overflow", "路由配置文档 revision 已达上限");
  ++document.revision;
  const Uuid id = profile.id;
  document.profiles.insert_or_assign(id, std::move(profile));
  if (auto ok = validate_route_profiles(document); !ok) return std::unexpected(ok.error());
  if (auto ok = persist_route_profiles(*path, document); !ok) return std::unexpected(ok.error());
  return find_route_profile(id);
}

}  // namespace kova::audio
