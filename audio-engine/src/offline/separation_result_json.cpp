/*
 * Converts a SeparationResult to and from JSON through one member table, which both directions
 * share. The table is a specialisation of Record and stands ahead of the functions that encode and
 * decode with it. Writing checks the paths first, while reading leaves all checking to the record
 * decoder.
 */
#include "offline/separation_result_json.h"

#include "engine/engine_json.h"

namespace kova::json {

template <>
struct Record<kova::audio::SeparationResult> {
  static auto layout() {
    using R = kova::audio::SeparationResult;
    // The order is part of the format, since the values may also come as a plain array: swapping
    // two paths here would swap them in that form.
    return strict_record<R>(
        "SeparationResult", field("schema_version", &R::schema_version),
        field("algorithm_version", &R::algorithm_version), field("source_sha256", &R::source_sha256),
        field("sample_rate", &R::sample_rate), field("channels", &R::channels), field("frames", &R::frames),
        field("duration_seconds", &R::duration_seconds),
        field("category_controls_available", &R::category_controls_available),
        field("evidence_scope", &R::evidence_scope), field("footsteps_path", &R::footsteps_path),
        field("gunfire_path", &R::gunfire_path), field("ambient_path", &R::ambient_path),
        field("residual_path", &R::residual_path), field("render_path", &R::render_path));
  }
};

}  // namespace kova::json

namespace kova::audio {

EngineResult<json::Value> separation_result_value(const SeparationResult& result) {
  // The first path that cannot be written ends the call, before anything is encoded.
  for (const std::string* path : {&result.footsteps_path, &result.gunfire_path, &result.ambient_path,
                                  &result.residual_path, &result.render_path})
    if (auto ok = check_path_serialisable(*path); !ok) return std::unexpected(ok.error());
  return json::encode(result);
}

EngineResult<SeparationResult> decode_separation_result(const json::Value& value) {
  return decode_engine_record<SeparationResult>(value);
}

}  // namespace kova::audio
