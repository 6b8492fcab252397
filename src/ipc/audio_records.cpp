/*
 * Turns the JSON arguments of the audio commands into typed request records. Each `Record`
 * specialization pairs JSON keys with members and names the fallbacks; `read_audio_record` decodes
 * through them. Three save requests go to the engine's own readers instead, by way of
 * `engine_read`. The layouts settle shape and fallbacks only: ranges, and whether a confirmation
 * is actually true, are left to the code that receives the record.
 */
#include "ipc/audio_records.h"

#include "documents/preset_records.h"
#include "dsp/dsp_records.h"
#include "json/json.h"
#include "offline/segment_layouts.h"
#include "recording/recording_location_records.h"

namespace kova::json {

// A string as it is, or a non-negative integer as its decimal digits; nothing else.
template <>
struct Codec<ipc::CreationTimeText> {
  // Both forms end as text: the number 133 becomes "133", and a string is kept unchanged, even
  // when blank or not a number. Success here therefore does not mean the text is a valid time;
  // `parse_creation_time` is what tests that. Negative numbers, fractions, null and other kinds
  // are refused.
  static Decoded<ipc::CreationTimeText> decode(const Value& v) {
    if (const std::string* text = v.as_string()) return ipc::CreationTimeText{*text};
    if (v.kind() == Kind::unsigned_integer) return ipc::CreationTimeText{std::to_string(*v.as_u64())};
    return std::unexpected(custom_error(v, "data did not match any variant of untagged enum CreationTimeWire"));
  }
};

template <>
struct Record<ipc::RouteStartRequest> {
  // The output endpoint has no fallback, while the preset and the profile may be left out. A
  // request silent on `user_prepared_virtual_input` reads as false, so a caller has to state it to
  // get true.
  static auto layout() {
    using R = ipc::RouteStartRequest;
    return strict_record<R>("RouteStartRequest", field("output_endpoint_id", &R::output_endpoint_id),
                            optional_field("preset_id", &R::preset_id),
                            optional_field("route_profile_id", &R::route_profile_id),
                            field_or("user_prepared_virtual_input", &R::user_prepared_virtual_input, false));
  }
};

template <>
struct Record<ipc::AudioPreviewUpdateRequest> {
  // An update carries `basic_dsp` each time, but may leave out `realtime_reference`, which then
  // becomes an empty optional.
  static auto layout() {
    using R = ipc::AudioPreviewUpdateRequest;
    return strict_record<R>("AudioPreviewUpdateRequest", field("basic_dsp", &R::basic_dsp),
                            field_or("realtime_reference", &R::realtime_reference, std::nullopt));
  }
};

template <>
struct Record<ipc::RouteSelfTestRequest> {
  // A request without `seconds` runs with 5. The fallback is spelled as `std::uint8_t` because a
  // bare 5 would be an int. No upper or lower bound is set here.
  static auto layout() {
    using R = ipc::RouteSelfTestRequest;
    return strict_record<R>("RouteSelfTestRequest", field("source_endpoint_id", &R::source_endpoint_id),
                            field("output_endpoint_id", &R::output_endpoint_id),
                            field_or("seconds", &R::seconds, std::uint8_t{5}));
  }
};

template <>
struct Record<ipc::PresetLoadRequest> {
  static auto layout() { return strict_record<ipc::PresetLoadRequest>("PresetLoadRequest", field("id", &ipc::PresetLoadRequest::id)); }
};

template <>
struct Record<ipc::PresetImportRequest> {
  static auto layout() {
    using R = ipc::PresetImportRequest;
    return strict_record<R>("PresetImportRequest", field("name", &R::name), field("bytes", &R::bytes));
  }
};

template <>
struct Record<ipc::PresetDeleteRequest> {
  // The revision has no fallback, so a delete always says which revision of the preset it means.
  static auto layout() {
    using R = ipc::PresetDeleteRequest;
    return strict_record<R>("PresetDeleteRequest", field("id", &R::id),
                            field("expected_revision", &R::expected_revision));
  }
};

template <>
struct Record<ipc::AutoSourceRequest> {
  // Each member is optional or falls back to false, so an automatic source decodes even when it
  // names neither an endpoint nor a process. Missing acknowledgements read as not given. Whether
  // the combination can be recorded is not decided here.
  static auto layout() {
    using S = ipc::AutoSourceRequest;
    return strict_record<S>("variant RecordingSourceRequest::Auto", optional_field("endpoint_id", &S::endpoint_id),
                            optional_field("pid", &S::pid),
                            field_or("include_process_tree", &S::include_process_tree, false),
                            field_or("acknowledge_process_audio", &S::acknowledge_process_audio, false),
                            field_or("acknowledge_all_endpoint_audio", &S::acknowledge_all_endpoint_audio, false),
                            field_or("no_microphone", &S::no_microphone, false),
                            optional_field("expected_creation_time", &S::expected_creation_time),
                            optional_field("expected_image_path", &S::expected_image_path));
  }
};

template <>
struct Record<ipc::EndpointSourceRequest> {
  // Unlike the automatic source, this one gives the acknowledgements no fallback: the caller must
  // send both, though a false still decodes.
  static auto layout() {
    using S = ipc::EndpointSourceRequest;
    return strict_record<S>("variant RecordingSourceRequest::Endpoint", field("endpoint_id", &S::endpoint_id),
                            field("acknowledge_all_endpoint_audio", &S::acknowledge_all_endpoint_audio),
                            field("no_microphone", &S::no_microphone));
  }
};

template <>
struct Record<ipc::ProcessSourceRequest> {
  // Windows can give the pid of an ended process to a new one, so the creation time and the image
  // path are required beside it. `start_recording_thread` hands both on as the expected values of
  // the target.
  static auto layout() {
    using S = ipc::ProcessSourceRequest;
    return strict_record<S>("variant RecordingSourceRequest::Process", field("pid", &S::pid),
                            field("include_process_tree", &S::include_process_tree),
                            field("acknowledge_process_audio", &S::acknowledge_process_audio),
                            field("no_microphone", &S::no_microphone),
                            field("expected_creation_time", &S::expected_creation_time),
                            field("expected_image_path", &S::expected_image_path));
  }
};

template <>
struct TaggedUnion<ipc::RecordingSourceRequest> {
  // The "kind" member of the JSON object selects which of the source records above reads it. A new
  // kind of source needs a `Record` of its own as well as a place in the request type.
  static constexpr std::string_view name = "RecordingSourceRequest", tag = "kind";
};

template <>
struct Record<ipc::RecordingStartRequest> {
  // `source` is decoded through the tagged union, whose specializations have to stand before the
  // code that instantiates them. `seconds` gets no range check at this point.
  static auto layout() {
    using R = ipc::RecordingStartRequest;
    return strict_record<R>("RecordingStartRequest", field("source", &R::source), field("seconds", &R::seconds));
  }
};

template <>
struct Record<ipc::LibraryPageRequest> {
  // Neither member has a fallback, so there is no default page: the caller states both where it
  // begins and how long it is.
  static auto layout() {
    using R = ipc::LibraryPageRequest;
    return strict_record<R>("LibraryPageRequest", field("offset", &R::offset), field("limit", &R::limit));
  }
};

template <>
struct Record<ipc::RecordingDeleteRequest> {
  // Decoding only proves that `confirmed` was sent. A false passes as well, so the delete command
  // has to look at the value, and likewise has to compare the creation time itself.
  static auto layout() {
    using R = ipc::RecordingDeleteRequest;
    return strict_record<R>("RecordingDeleteRequest", field("id", &R::id),
                            field("expected_created_unix_ms", &R::expected_created_unix_ms),
                            field("confirmed", &R::confirmed));
  }
};

template <>
struct Record<ipc::StorageSetRequest> {
  // Existing recordings are copied only on an explicit true; leaving `copy_existing` out reads as
  // false.
  static auto layout() {
    using R = ipc::StorageSetRequest;
    return strict_record<R>("StorageSetRequest", field("location", &R::location),
                            field("expected_revision", &R::expected_revision),
                            field_or("copy_existing", &R::copy_existing, false));
  }
};

template <>
struct Record<ipc::WaveformRequest> {
  static auto layout() {
    return strict_record<ipc::WaveformRequest>("WaveformRequest", field("entry_id", &ipc::WaveformRequest::entry_id));
  }
};

template <>
struct Record<ipc::AssistedRequest> {
  // `segment` is the one part that may be missing; an empty optional then tells the command that
  // none was named.
  static auto layout() {
    using R = ipc::AssistedRequest;
    return strict_record<R>("AssistedRequest", field("entry_id", &R::entry_id), optional_field("segment", &R::segment),
                            field("measure", &R::measure));
  }
};

template <>
struct Record<ipc::AssistedRenderRequest> {
  // Here `realtime_reference` is a plain field without the fallback that the preview update gives
  // the same key.
  static auto layout() {
    using R = ipc::AssistedRenderRequest;
    return strict_record<R>("AssistedRenderRequest", field("entry_id", &R::entry_id),
                            field("basic_dsp", &R::basic_dsp), field("realtime_reference", &R::realtime_reference));
  }
};

template <>
struct Record<ipc::ModelConfigurationRequest> {
  // Both members must be sent. A false in `trusted_local_research` decodes like a true, so the
  // receiver has to test it.
  static auto layout() {
    using R = ipc::ModelConfigurationRequest;
    return strict_record<R>("ModelConfigurationRequest", field("directory", &R::directory),
                            field("trusted_local_research", &R::trusted_local_research));
  }
};

template <>
struct Record<ipc::SeparationRequest> {
  // The hash may be left out and `references` then starts as an empty value, so an entry id alone
  // makes a complete request.
  static auto layout() {
    using R = ipc::SeparationRequest;
    return strict_record<R>("SeparationRequest", field("entry_id", &R::entry_id),
                            optional_field("source_sha256", &R::source_sha256),
                            field_or("references", &R::references, {}));
  }
};

template <>
struct Record<ipc::SemanticRenderRequest> {
  // In contrast to the separation request, the source hash is required, and so are the three
  // levels: an omitted level is not taken as 0. Only `solo` may be missing. The layout puts no
  // limit on the levels.
  static auto layout() {
    using R = ipc::SemanticRenderRequest;
    return strict_record<R>("SemanticRenderRequest", field("entry_id", &R::entry_id),
                            field("source_sha256", &R::source_sha256), field("footsteps_db", &R::footsteps_db),
                            field("gunfire_db", &R::gunfire_db), field("ambient_db", &R::ambient_db),
                            optional_field("solo", &R::solo));
  }
};

}  // namespace kova::json

namespace kova::ipc {
namespace {

// Adapts an engine reader to the command result. Only the message of the engine error survives;
// its code is dropped, unlike the errors that pass through `format_prefixed_error`. `T` is deduced
// from the reader passed in.
template <class T>
Result<T> engine_read(audio::EngineResult<T> (*read)(const json::Value&), const json::Value& value) {
  auto record = read(value);
  if (!record) return fail(std::move(record.error().message));
  return std::move(*record);
}

}  // namespace

// The body stands in this source file, so other source files can use it only for the types
// instantiated at the end.
template <class T>
Result<T> read_audio_record(const json::Value& value) {
  return json::decode<T>(value);
}

// These three specializations bypass `json::decode`, so the rules for the save requests stay with
// the engine's readers. They need no line in the list below, because a full specialization is
// already a definition.
template <>
Result<PresetSaveRequest> read_audio_record(const json::Value& value) {
  return engine_read(&audio::preset_save_request_from_json, value);
}
template <>
Result<BindingsSaveRequest> read_audio_record(const json::Value& value) {
  return engine_read(&audio::bindings_save_request_from_json, value);
}
template <>
Result<RouteProfileSaveRequest> read_audio_record(const json::Value& value) {
  return engine_read(&audio::route_profile_save_request_from_json, value);
}

// A new request type needs two things: a `Record` layout above and a line in this list. With the
// layout alone this file still compiles, but a call from another source file finds no definition
// when linking.
template Result<RouteStartRequest> read_audio_record(const json::Value&);
template Result<AudioPreviewUpdateRequest> read_audio_record(const json::Value&);
template Result<RouteSelfTestRequest> read_audio_record(const json::Value&);
template Result<PresetLoadRequest> read_audio_record(const json::Value&);
template Result<PresetImportRequest> read_audio_record(const json::Value&);
template Result<PresetDeleteRequest> read_audio_record(const json::Value&);
template Result<RecordingStartRequest> read_audio_record(const json::Value&);
template Result<LibraryPageRequest> read_audio_record(const json::Value&);
template Result<RecordingDeleteRequest> read_audio_record(const json::Value&);
template Result<StorageSetRequest> read_audio_record(const json::Value&);
template Result<WaveformRequest> read_audio_record(const json::Value&);
template Result<AssistedRequest> read_audio_record(const json::Value&);
template Result<AssistedRenderRequest> read_audio_record(const json::Value&);
template Result<ModelConfigurationRequest> read_audio_record(const json::Value&);
template Result<SeparationRequest> read_audio_record(const json::Value&);
template Result<SemanticRenderRequest> read_audio_record(const json::Value&);

}  // namespace kova::ipc
