/*
 * Builds presets as JSON values for tests to change and hand on, as text or as values. The basic
 * preset is the root: the semantic and realtime ones are copies of it with members replaced, so an
 * edit to its literal reaches all three kinds. The functions return fresh values and share no
 * state, which lets a test alter one result without touching another. A typical path is a preset
 * builder, then one or more path edits, then compact text for the parser.
 */
#pragma once
// Small presets for the document tests: a valid one of each kind as JSON, and edits
// of it, so each case states only the member it is about.
#include <string>
#include <string_view>

#include "json/json.h"

namespace kova::audio::fixtures {

// Repeats the id inside the basic preset's literal. The two must stay equal, since tests use this
// constant to find the file saved from that preset.
inline constexpr std::string_view kPresetId = "6f1c2f0e-8a4b-4c3d-9e2f-0a1b2c3d4e5f";
inline constexpr std::string_view kDigest =
    "a3f1c2d4e5b60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9a";

inline json::Value basic_preset_value() {
  return *json::parse(
      R"({"schema_version":1,"id":"6f1c2f0e-8a4b-4c3d-9e2f-0a1b2c3d4e5f","revision":1,
    "name":"脚步增强","kind":"basic_dsp","created_unix_ms":1000,"updated_unix_ms":1000,
    "engine":"camilla_dsp413","supported_sample_rates":[48000],
    "basic_dsp":{"preamp_db":-3.0,"filters":[{"frequency_hz":2000.0,"q":1.0,"gain_db":3.0}],
                 "stereo_linked_dynamics":true,"peak_ceiling_dbfs":-1.0},
    "semantic":null,"validation_status":"unvalidated"})");
}

// `gains` is spliced in as raw JSON, so it has to be a whole object: {"footsteps":12} gives
// "gains_db":{"footsteps":12}.
inline json::Value semantic_value(std::string_view gains = R"({"footsteps":6.0})") {
  return *json::parse(R"({"model_sha256":null,"category_map_revision":1,"gains_db":)" +
                      std::string(gains) + R"(,"residual_unity":true})");
}

inline json::Value semantic_preset_value() {
  json::Value p = basic_preset_value();
  p.insert("kind", "offline_semantic");
  p.insert("engine", "offline_semantic_research");
  p.insert("basic_dsp", nullptr);
  p.insert("semantic", semantic_value());
  return p;
}

inline json::Value assisted_value() {
  return *json::parse(R"({"source_sha256":")" + std::string(kDigest) +
                      R"(","band_labels":{"1000":"footsteps"},
    "samples":[{"start_seconds":1.0,"end_seconds":2.5,"label":"footsteps",
                "levels_dbfs":[-30.0,-28.0,-26.0,-24.0,-22.0,-20.0,-18.0]}]})");
}

inline json::Value reference_value() {
  return *json::parse(
      R"({"source_sha256":null,"reference_levels_dbfs":[-30,-28,-26,-24,-22,-20,-18],
    "band_weights":[0,0,0,1,1,0.5,0],"target_gain_db":6,"threshold_dbfs":-50,"sensitivity":1,
    "attack_ms":10,"release_ms":200})");
}

inline json::Value realtime_preset_value() {
  json::Value p = basic_preset_value();
  p.insert("kind", "realtime_semantic_experimental");
  p.insert("engine", "realtime_reference_dsp");
  p.insert("assisted_eq", assisted_value());
  p.insert("realtime_reference", reference_value());
  return p;
}

// `value` with the member at `path` ("basic_dsp.preamp_db") set to `member`.
inline json::Value with(json::Value value, std::string_view path, json::Value member) {
  // For "basic_dsp.preamp_db" the first call finds basic_dsp and recurses with "preamp_db", which
  // has no dot and is inserted. The parent object has to exist already, while the last member may
  // be new, as basic_dsp.dynamic_bands is.
  const auto dot = path.find('.');
  if (dot == std::string_view::npos) {
    value.insert(std::string(path), std::move(member));
    return value;
  }
  json::Value* inner = value.find(path.substr(0, dot));
  *inner = with(*inner, path.substr(dot + 1), std::move(member));
  return value;
}

inline json::Value without(json::Value value, std::string_view key) {
  std::erase_if(*value.as_object(), [&](const json::Member& m) { return m.key == key; });
  return value;
}

inline std::string text_of(const json::Value& value) { return json::write_compact(value); }

}  // namespace kova::audio::fixtures
