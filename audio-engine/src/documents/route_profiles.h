#pragma once
// Route profiles: a stable identity and a name for one pair of playback endpoints of
// the real-time route (the virtual source the game plays into, the physical output),
// all held in one document keyed by profile id. Read strictly; a key is read as a
// UUID, so two spellings of one id are one key and the later entry wins.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "documents/uuid_text.h"
#include "engine/engine_error.h"
#include "json/value.h"

namespace kova::audio {

struct RouteProfile {
  std::uint32_t schema_version = 1;
  Uuid id;
  std::uint64_t revision = 1;
  std::string name;
  std::string source_endpoint_id;
  std::string output_endpoint_id;
  std::uint64_t created_unix_ms = 0;
  std::uint64_t updated_unix_ms = 0;
  bool operator==(const RouteProfile&) const = default;
};

// `profiles` is keyed by the id each member name spells; validation holds every key
// to its profile's own id.
struct RouteProfiles {
  std::uint32_t schema_version = 1;
  std::uint64_t revision = 0;
  std::map<Uuid, RouteProfile> profiles;
  bool operator==(const RouteProfiles&) const = default;
};

struct RouteProfileSaveRequest {
  RouteProfile profile;
  std::optional<std::uint64_t> expected_revision;
};

json::Value route_profile_json(const RouteProfile& profile);
json::Value route_profiles_json(const RouteProfiles& profiles);
EngineResult<RouteProfile> route_profile_from_json(const json::Value& value);
EngineResult<RouteProfiles> route_profiles_from_text(std::string_view text);
EngineResult<RouteProfileSaveRequest> route_profile_save_request_from_json(
    const json::Value& value);

}  // namespace kova::audio
