#pragma once
// The argument records of the audio commands: what each command takes under its
// "request" key. Every record is read strictly, by one reader for all of them
// (`read_audio_record`): unknown keys, absent required keys and null where a key is
// not optional are refused with the JSON reader's texts, and each record may also come
// as an array of its values in key order. The readers' layouts live in the .cpp, so
// this header stays light.
//
// The preset, bindings and route-profile save requests are the engine's own records
// (documents/), read by the engine's readers through the same entry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command_inputs.h"
#include "core/result.h"
#include "documents/bindings.h"
#include "documents/preset.h"
#include "documents/route_profiles.h"
#include "dsp/dsp_params.h"
#include "dsp/realtime_reference.h"
#include "json/value.h"
#include "offline/segment_records.h"
#include "recording/recording_location.h"

namespace kova::ipc {

// Real-time route.
struct RouteStartRequest {
  std::string output_endpoint_id;
  std::optional<std::string> preset_id;
  std::optional<std::string> route_profile_id;
  bool user_prepared_virtual_input = false;
};

struct AudioPreviewUpdateRequest {
  audio::BasicDsp basic_dsp;
  std::optional<audio::RealtimeReference> realtime_reference;
};

struct RouteSelfTestRequest {
  std::string source_endpoint_id;
  std::string output_endpoint_id;
  std::uint8_t seconds = 5;
};

// Presets, bindings and route profiles.
struct PresetLoadRequest {
  std::string id;
};
using PresetSaveRequest = audio::PresetSaveRequest;
struct PresetImportRequest {
  std::string name;
  std::vector<std::uint8_t> bytes;
};
struct PresetDeleteRequest {
  std::string id;
  std::uint64_t expected_revision = 0;
};
using BindingsSaveRequest = audio::BindingsSaveRequest;
using RouteProfileSaveRequest = audio::RouteProfileSaveRequest;

// Recording. A process creation time arrives as a string or a non-negative integer
// and is carried as text; the recording start parses it.
struct CreationTimeText {
  std::string text;
  bool operator==(const CreationTimeText&) const = default;
};

struct AutoSourceRequest {
  static constexpr std::string_view json_tag = "auto";
  std::optional<std::string> endpoint_id;
  std::optional<std::uint32_t> pid;
  bool include_process_tree = false;
  bool acknowledge_process_audio = false;
  bool acknowledge_all_endpoint_audio = false;
  bool no_microphone = false;
  std::optional<CreationTimeText> expected_creation_time;
  std::optional<std::string> expected_image_path;
};
struct EndpointSourceRequest {
  static constexpr std::string_view json_tag = "endpoint";
  std::string endpoint_id;
  bool acknowledge_all_endpoint_audio = false;
  bool no_microphone = false;
};
struct ProcessSourceRequest {
  static constexpr std::string_view json_tag = "process";
  std::uint32_t pid = 0;
  bool include_process_tree = false;
  bool acknowledge_process_audio = false;
  bool no_microphone = false;
  CreationTimeText expected_creation_time;
  std::string expected_image_path;
};
using RecordingSourceRequest = std::variant<AutoSourceRequest, EndpointSourceRequest, ProcessSourceRequest>;

struct RecordingStartRequest {
  RecordingSourceRequest source;
  std::uint32_t seconds = 0;
};

// Library, delete and storage.
struct LibraryPageRequest {
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
};
struct RecordingDeleteRequest {
  std::string id;
  std::uint64_t expected_created_unix_ms = 0;
  bool confirmed = false;
};
struct StorageSetRequest {
  audio::RecordingLocation location;
  std::uint64_t expected_revision = 0;
  bool copy_existing = false;
};

// Offline analysis, waveform and assisted equaliser. Seconds from the beginning of
// the recording; the reader does not require the start before the end.
using Segment = audio::Segment;
struct WaveformRequest {
  std::string entry_id;
};
struct AssistedRequest {
  std::string entry_id;
  std::optional<Segment> segment;
  bool measure = false;
};
struct AssistedRenderRequest {
  std::string entry_id;
  audio::BasicDsp basic_dsp;
  audio::RealtimeReference realtime_reference;
};

// Semantic separation.
using Reference = audio::Reference;
struct ModelConfigurationRequest {
  std::string directory;
  bool trusted_local_research = false;
};
struct SeparationRequest {
  std::string entry_id;
  std::optional<std::string> source_sha256;
  std::vector<Reference> references;
};
struct SemanticRenderRequest {
  std::string entry_id;
  std::string source_sha256;
  double footsteps_db = 0;
  double gunfire_db = 0;
  double ambient_db = 0;
  std::optional<std::string> solo;
};

// Reads one record from the JSON value found under its argument key: the record, or
// the reader's message (with its position when the value came from parsed text).
// Defined for every record above.
template <class T>
Result<T> read_audio_record(const json::Value& value);
// The engine's records, through the engine's readers.
template <>
Result<PresetSaveRequest> read_audio_record(const json::Value& value);
template <>
Result<BindingsSaveRequest> read_audio_record(const json::Value& value);
template <>
Result<RouteProfileSaveRequest> read_audio_record(const json::Value& value);

// The command's argument `key` read as a T: the dispatcher's missing-key text when the
// key is absent, its "invalid args" text with the reader's message when the value does
// not read.
template <class T>
Result<T> audio_request(app::CommandInputs& in, std::string_view key = "request") {
  auto raw = in.required<json::Value>(key);
  if (!raw) return std::unexpected(raw.error());
  auto record = read_audio_record<T>(*raw);
  if (!record) return fail(app::input_text::invalid_args(in.command(), key, record.error().message));
  return record;
}

}  // namespace kova::ipc
