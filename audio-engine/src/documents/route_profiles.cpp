/*
 * Reads and writes route profiles, the document that holds them by id, and the request to save
 * one. The record layouts describe the plain structs, while a codec of its own handles the map,
 * whose JSON keys are UUIDs in text form. The functions at the end pass these descriptions to the
 * engine's decoding helpers, which turn failures into engine errors.
 */
#include "documents/route_profiles.h"

#include "engine/engine_json.h"
#include "json/json.h"

namespace kova::json {

// `profiles`: member names read as UUIDs (any standard spelling), a repeated id keeps
// its later entry; written in ascending id order, names lower-case hyphenated.
template <>
struct Codec<std::map<audio::Uuid, audio::RouteProfile>> {
  // Only declared here: the bodies need the layout of `RouteProfile`, which follows, while the
  // layout of `RouteProfiles` needs this specialization to be known already. The definitions
  // therefore come after both.
  static Decoded<std::map<audio::Uuid, audio::RouteProfile>> decode(const Value& v);
  static Value encode(const std::map<audio::Uuid, audio::RouteProfile>& profiles);
};

template <>
struct Record<audio::RouteProfile> {
  static auto layout() {
    using P = audio::RouteProfile;
    return strict_record<P>("RouteProfile", field("schema_version", &P::schema_version),
                            field("id", &P::id), field("revision", &P::revision),
                            field("name", &P::name),
                            field("source_endpoint_id", &P::source_endpoint_id),
                            field("output_endpoint_id", &P::output_endpoint_id),
                            field("created_unix_ms", &P::created_unix_ms),
                            field("updated_unix_ms", &P::updated_unix_ms));
  }
};

template <>
struct Record<audio::RouteProfiles> {
  static auto layout() {
    using P = audio::RouteProfiles;
    return strict_record<P>("RouteProfiles", field("schema_version", &P::schema_version),
                            field("revision", &P::revision), field("profiles", &P::profiles));
  }
};

template <>
struct Record<audio::RouteProfileSaveRequest> {
  // The expected revision is optional, while the profile must be given.
  static auto layout() {
    using R = audio::RouteProfileSaveRequest;
    return strict_record<R>("RouteProfileSaveRequest", field("profile", &R::profile),
                            optional_field("expected_revision", &R::expected_revision));
  }
};

Decoded<std::map<audio::Uuid, audio::RouteProfile>>
Codec<std::map<audio::Uuid, audio::RouteProfile>>::decode(const Value& v) {
  const Members* members = v.as_object();
  if (!members) return std::unexpected(invalid_type(v, "a map"));
  std::map<audio::Uuid, audio::RouteProfile> out;
  for (const Member& m : *members) {
    // The key judged as the reader meets it, just before its ':'.
    Value key(m.key);
    // Gives the key the position of its colon, so an error about a malformed id points into the
    // text.
    key.set_span({m.colon, m.colon});
    auto id = Codec<audio::Uuid>::decode(key);
    if (!id) return std::unexpected(std::move(id.error()));
    auto profile = Codec<audio::RouteProfile>::decode(m.value);
    if (!profile) return std::unexpected(std::move(profile.error()));
    // Keys are compared as decoded ids, so upper-case and lower-case spellings of one UUID share
    // an entry. Whether the key equals the id inside the profile is not checked here;
    // `validate_route_profiles` does that.
    out.insert_or_assign(*id, std::move(*profile));
  }
  return out;
}

Value Codec<std::map<audio::Uuid, audio::RouteProfile>>::encode(
    const std::map<audio::Uuid, audio::RouteProfile>& profiles) {
  Value out = Value::object();
  // The key is written from the map and the profile writes its own `id`, so the id appears twice
  // in the output.
  for (const auto& [id, profile] : profiles)
    out.as_object()->push_back(
        Member{audio::uuid_text(id), Codec<audio::RouteProfile>::encode(profile), {}});
  return out;
}

}  // namespace kova::json

namespace kova::audio {
json::Value route_profile_json(const RouteProfile& profile) { return json::encode(profile); }
json::Value route_profiles_json(const RouteProfiles& profiles) { return json::encode(profiles); }
// Takes a value that is already parsed, whereas the reader for the whole document starts from
// text. Neither applies the validation rules, so a decoded profile can still have a nil id or
// equal endpoints.
EngineResult<RouteProfile> route_profile_from_json(const json::Value& value) {
  return decode_engine_record<RouteProfile>(value);
}

EngineResult<RouteProfiles> route_profiles_from_text(std::string_view text) {
  return decode_engine_document<RouteProfiles>(text);
}

EngineResult<RouteProfileSaveRequest> route_profile_save_request_from_json(
    const json::Value& value) {
  return decode_engine_record<RouteProfileSaveRequest>(value);
}

}  // namespace kova::audio
