#include "recording/recording_metadata.h"

#include "engine/engine_json.h"
#include "json/json.h"

namespace kova::json {

template <>
struct Enum<audio::StopReason> {
  using S = audio::StopReason;
  static constexpr std::pair<std::string_view, S> variants[] = {
      {"user_stop", S::user_stop},           {"time_limit", S::time_limit},
      {"process_exited", S::process_exited}, {"queue_overrun", S::queue_overrun},
      {"device_error", S::device_error},     {"write_error", S::write_error},
      {"no_rendering", S::no_rendering},     {"recovered_checkpoint", S::recovered_checkpoint}};
};

template <>
struct Record<audio::RecordingMetadata> {
  static auto layout() {
    using M = audio::RecordingMetadata;
    return strict_record<M>(
        "RecordingMetadata", field("schema_version", &M::schema_version), field("id", &M::id),
        field("capture_scope", &M::capture_scope), optional_field("endpoint_id", &M::endpoint_id),
        optional_field("process_id", &M::process_id),
        optional_field("process_creation_time", &M::process_creation_time),
        optional_field("process_image_path", &M::process_image_path),
        optional_field("os_build", &M::os_build), field("sample_rate", &M::sample_rate),
        field("channels", &M::channels), field("frames", &M::frames),
        field("silent_packets", &M::silent_packets), field("discontinuities", &M::discontinuities),
        field("timestamp_errors", &M::timestamp_errors),
        field_or("queue_capacity_frames", &M::queue_capacity_frames, 0),
        field_or("queue_peak_frames", &M::queue_peak_frames, 0),
        field_or("checkpoint_max_ms", &M::checkpoint_max_ms, 0),
        optional_field("first_device_index", &M::first_device_index),
        optional_field("first_timestamp_hns", &M::first_timestamp_hns),
        optional_field("last_device_index", &M::last_device_index),
        optional_field("last_timestamp_hns", &M::last_timestamp_hns),
        optional_field("stop_reason", &M::stop_reason),
        field("integrity_complete", &M::integrity_complete), field("conversion", &M::conversion),
        optional_field("error", &M::error), field("started_unix_ms", &M::started_unix_ms));
  }
};

}  // namespace kova::json

namespace kova::audio {

std::string_view stop_reason_text(StopReason reason) {
  for (const auto& [name, value] : json::Enum<StopReason>::variants)
    if (value == reason) return name;
  return {};
}

std::string_view recording_state_text(RecordingState state) {
  return state == RecordingState::finalized ? "finalized" : "incomplete";
}

json::Value recording_metadata_value(const RecordingMetadata& metadata) {
  return json::encode(metadata);
}

EngineResult<std::string> recording_metadata_json(const RecordingMetadata& metadata) {
  return json::write_pretty(recording_metadata_value(metadata));
}

EngineResult<RecordingMetadata> decode_recording_metadata(std::string_view text) {
  return decode_engine_document<RecordingMetadata>(text);
}

bool recording_counts_as_complete(const RecordingMetadata& m) {
  const bool stopped_well =
      m.stop_reason == StopReason::user_stop || m.stop_reason == StopReason::time_limit;
  return stopped_well && m.frames > 0 && m.timestamp_errors == 0 && !m.error;
}

namespace {

bool scope_is_consistent(const RecordingMetadata& m) {
  const auto length_within = [](const std::optional<std::string>& text, std::size_t most) {
    return text && !text->empty() && text->size() <= most;
  };
  if (m.capture_scope == kScopeSyntheticTestSignal) return true;
  if (m.capture_scope == kScopeProcessLoopback)
    return m.process_id && m.process_creation_time && length_within(m.process_image_path, 32'768);
  if (m.capture_scope == kScopeEndpointMix) return length_within(m.endpoint_id, 2'048);
  return false;
}

}  // namespace

EngineResult<void> check_recording_metadata(const RecordingMetadata& m) {
  const bool consistent = m.schema_version == 1 && !m.id.is_nil() && m.channels == 2 &&
                          m.sample_rate >= 8'000 && m.sample_rate <= 192'000 &&
                          m.frames <= std::uint64_t{m.sample_rate} * kLongestRecordingSeconds &&
                          scope_is_consistent(m) && m.conversion == kNativeConversion &&
                          (!m.integrity_complete || recording_counts_as_complete(m));
  if (!consistent)
    return engine_fail("invalid_recording_metadata", "录音元数据范围/格式/完整性不一致");
  return {};
}

}  // namespace kova::audio
