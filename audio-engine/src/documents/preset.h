#pragma once
// A preset: one processing configuration of the engine (a basic chain for the
// real-time route, an offline semantic remix, or the experimental real-time reference
// enhancement), as a value with its JSON form. Members are written in declaration
// order; reading refuses unknown, repeated and missing members with the reader's
// texts. Validation is document_validation's; files are the store's.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/uuid_text.h"
#include "dsp/dsp_params.h"
#include "dsp/realtime_reference.h"
#include "engine/engine_error.h"
#include "json/value.h"

namespace kova::audio {

enum class PresetKind { basic_dsp, offline_semantic, realtime_semantic_experimental };
enum class Engine { camilla_dsp413, offline_semantic_research, realtime_reference_dsp };
enum class ValidationStatus { unvalidated };
// In the order a written `gains_db` lists them.
enum class SemanticCategory { footsteps, gunfire, ambient, speech, music, skill_other };

std::string_view semantic_category_name(SemanticCategory category);

struct Semantic {
  std::optional<std::string> model_sha256;
  std::uint32_t category_map_revision = 0;
  std::map<SemanticCategory, double> gains_db;
  bool residual_unity = true;
  bool operator==(const Semantic&) const = default;
};

struct AssistedSample {
  double start_seconds = 0;
  double end_seconds = 0;
  std::string label;
  std::vector<double> levels_dbfs;
  bool operator==(const AssistedSample&) const = default;
};

struct AssistedEq {
  std::optional<std::string> source_sha256;
  // Band name ("125" ... "8000") to label, in byte order of the names.
  std::map<std::string, std::string> band_labels;
  std::vector<AssistedSample> samples;
  bool operator==(const AssistedEq&) const = default;
};

struct Preset {
  std::uint32_t schema_version = 1;
  Uuid id;
  std::uint64_t revision = 1;
  std::string name;
  PresetKind kind = PresetKind::basic_dsp;
  std::uint64_t created_unix_ms = 0;
  std::uint64_t updated_unix_ms = 0;
  Engine engine = Engine::camilla_dsp413;
  std::vector<std::uint32_t> supported_sample_rates;
  std::optional<BasicDsp> basic_dsp;
  std::optional<Semantic> semantic;
  std::optional<AssistedEq> assisted_eq;
  std::optional<RealtimeReference> realtime_reference;
  ValidationStatus validation_status = ValidationStatus::unvalidated;
  bool operator==(const Preset&) const = default;
};

// The argument of a preset save: any other member is refused.
struct PresetSaveRequest {
  Preset preset;
  std::optional<std::uint64_t> expected_revision;
};

// The record as a JSON value: `semantic`, `basic_dsp` and the digests null when
// absent; `assisted_eq`, `realtime_reference`, an empty `band_labels` and empty
// `dynamic_bands` left out; non-finite numbers null.
json::Value preset_json(const Preset& preset);
// The document form (two-space indent, no trailing newline) and the reply form.
std::string encode_preset_pretty(const Preset& preset);
std::string encode_preset_compact(const Preset& preset);

// Reads a record (object, or an array of its 14 values) from a parsed value; failures
// are "invalid_json" with the reader's text (positions only for parsed text).
EngineResult<Preset> preset_from_json(const json::Value& value);
// The document's bytes read as a record, nothing but JSON white space around it.
EngineResult<Preset> preset_from_text(std::string_view text);
EngineResult<PresetSaveRequest> preset_save_request_from_json(const json::Value& value);

}  // namespace kova::audio
