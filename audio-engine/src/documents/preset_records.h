/*
 * Tells the JSON layer how presets map to text: tables pair enumerators with their names, record
 * layouts pair member names with struct fields, and a codec handles the map of category gains.
 * Reading and writing both go through these descriptions, so a change here alters the stored
 * format in both directions. The layouts decide shape and names only; ranges and the rules between
 * fields are left to validation.
 */
#pragma once
// The JSON layouts of the preset records, for the readers and writers of records
// that hold a preset (the preset itself, its save request). Heavy: include from .cpp
// files only.
#include "documents/preset.h"
#include "dsp/dsp_records.h"
#include "json/json.h"

namespace kova::json {

// The strings are the stored spelling: renaming an enumerator leaves documents readable as long as
// its string stays the same.
template <>
struct Enum<audio::PresetKind> {
  static constexpr std::pair<std::string_view, audio::PresetKind> variants[] = {
      {"basic_dsp", audio::PresetKind::basic_dsp},
      {"offline_semantic", audio::PresetKind::offline_semantic},
      {"realtime_semantic_experimental", audio::PresetKind::realtime_semantic_experimental}};
};

template <>
struct Enum<audio::Engine> {
  static constexpr std::pair<std::string_view, audio::Engine> variants[] = {
      {"camilla_dsp413", audio::Engine::camilla_dsp413},
      {"offline_semantic_research", audio::Engine::offline_semantic_research},
      {"realtime_reference_dsp", audio::Engine::realtime_reference_dsp}};
};

template <>
struct Enum<audio::ValidationStatus> {
  static constexpr std::pair<std::string_view, audio::ValidationStatus> variants[] = {
      {"unvalidated", audio::ValidationStatus::unvalidated}};
};

// Also searched in reverse by `semantic_category_name`, so every enumerator needs an entry here;
// without one its gain would be written under an empty key.
template <>
struct Enum<audio::SemanticCategory> {
  static constexpr std::pair<std::string_view, audio::SemanticCategory> variants[] = {
      {"footsteps", audio::SemanticCategory::footsteps},
      {"gunfire", audio::SemanticCategory::gunfire},
      {"ambient", audio::SemanticCategory::ambient},
      {"speech", audio::SemanticCategory::speech},
      {"music", audio::SemanticCategory::music},
      {"skill_other", audio::SemanticCategory::skill_other}};
};

// `gains_db`: an object keyed by category names; a repeated key keeps its last value;
// written in category order.
template <>
struct Codec<std::map<audio::SemanticCategory, double>> {
  // Stops at the first key or gain that fails and returns that error, so no partial map comes out.
  // An empty object gives an empty map.
  static Decoded<std::map<audio::SemanticCategory, double>> decode(const Value& v) {
    const Members* members = v.as_object();
    if (!members) return std::unexpected(invalid_type(v, "a map"));
    std::map<audio::SemanticCategory, double> out;
    for (const Member& m : *members) {
      // The key judged as the reader meets it, just before its ':'.
      Value key(m.key);
      // A key has no position of its own here, so it borrows that of the colon for an error about
      // an unknown category.
      key.set_span({m.colon, m.colon});
      auto category = Codec<audio::SemanticCategory>::decode(key);
      if (!category) return std::unexpected(std::move(category.error()));
      auto gain = Codec<double>::decode(m.value);
      if (!gain) return std::unexpected(std::move(gain.error()));
      // With "music" given as 1 and then as 3, the result holds 3. The earlier value is still
      // decoded, so a bad one fails the whole map even though it would be replaced.
      out.insert_or_assign(*category, *gain);
    }
    return out;
  }
  // The map is ordered by enumerator value, so the order of the enumerators is the written order,
  // whatever order the gains were read or inserted in.
  static Value encode(const std::map<audio::SemanticCategory, double>& gains) {
    Value out = Value::object();
    for (const auto& [category, gain] : gains)
      out.as_object()->push_back(
          Member{std::string(audio::semantic_category_name(category)), Value(gain), {}});
    return out;
  }
};

// Comes after the gains codec because the layout uses that map type, and a specialization must be
// declared before its first use.
template <>
struct Record<audio::Semantic> {
  static auto layout() {
    using S = audio::Semantic;
    return strict_record<S>("Semantic", optional_field("model_sha256", &S::model_sha256),
                            field("category_map_revision", &S::category_map_revision),
                            field("gains_db", &S::gains_db),
                            field("residual_unity", &S::residual_unity));
  }
};

template <>
struct Record<audio::AssistedSample> {
  static auto layout() {
    using A = audio::AssistedSample;
    return strict_record<A>("AssistedSample", field("start_seconds", &A::start_seconds),
                            field("end_seconds", &A::end_seconds), field("label", &A::label),
                            field("levels_dbfs", &A::levels_dbfs));
  }
};

template <>
struct Record<audio::AssistedEq> {
  // `band_labels` falls back to an empty map when it is missing. `preset_json` relies on this: it
  // leaves out an empty table, and reading the result gives the same value back.
  static auto layout() {
    using A = audio::AssistedEq;
    return strict_record<A>("AssistedEq", optional_field("source_sha256", &A::source_sha256),
                            object_field_or("band_labels", &A::band_labels, {}),
                            field("samples", &A::samples));
  }
};

template <>
struct Record<audio::Preset> {
  // The order of the fields is part of the format: it sets the order of the written members and
  // the meaning of each position in the array form. Inserting or moving a field changes both.
  static auto layout() {
    using P = audio::Preset;
    return strict_record<P>(
        "Preset", field("schema_version", &P::schema_version), field("id", &P::id),
        field("revision", &P::revision), field("name", &P::name), field("kind", &P::kind),
        field("created_unix_ms", &P::created_unix_ms),
        field("updated_unix_ms", &P::updated_unix_ms), field("engine", &P::engine),
        field("supported_sample_rates", &P::supported_sample_rates),
        optional_field("basic_dsp", &P::basic_dsp), optional_field("semantic", &P::semantic),
        optional_field("assisted_eq", &P::assisted_eq),
        optional_field("realtime_reference", &P::realtime_reference),
        field("validation_status", &P::validation_status));
  }
};

template <>
struct Record<audio::PresetSaveRequest> {
  // `preset` uses the same layout as a stored preset, so a save request is read as strictly as a
  // document.
  static auto layout() {
    using R = audio::PresetSaveRequest;
    return strict_record<R>("PresetSaveRequest", field("preset", &R::preset),
                            optional_field("expected_revision", &R::expected_revision));
  }
};

}  // namespace kova::json
