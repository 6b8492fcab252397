#pragma once
// A recording's metadata document ("metadata.json" beside its WAV file): what was
// recorded, how much, how the capture went, how it ended and whether it counts as
// complete. Written at the start, at every checkpoint and when sealed; read by the
// library, the delete and the migration, each of which runs the consistency check
// after decoding.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "documents/uuid_text.h"
#include "engine/engine_error.h"
#include "json/value.h"

namespace kova::audio {

// Stored as one byte in this order.
enum class StopReason : std::uint8_t {
  user_stop,
  time_limit,
  process_exited,
  queue_overrun,
  device_error,
  write_error,
  no_rendering,
  recovered_checkpoint,
};

// The capture_scope texts.
inline constexpr std::string_view kScopeProcessLoopback = "process_loopback";
inline constexpr std::string_view kScopeEndpointMix = "endpoint_mix";
inline constexpr std::string_view kScopeSyntheticTestSignal = "synthetic_test_signal";

enum class RecordingState : std::uint8_t { finalized, incomplete };

inline constexpr std::string_view kNativeConversion = "none_native_float32_stereo";
// The longest recording, in seconds of audio.
inline constexpr std::uint64_t kLongestRecordingSeconds = 1'800;

struct RecordingMetadata {
  std::uint32_t schema_version = 1;
  Uuid id;
  std::string capture_scope;
  std::optional<std::string> endpoint_id;
  std::optional<std::uint32_t> process_id;
  std::optional<std::uint64_t> process_creation_time;
  std::optional<std::string> process_image_path;
  std::optional<std::uint32_t> os_build;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 2;
  std::uint64_t frames = 0;
  std::uint64_t silent_packets = 0;
  std::uint64_t discontinuities = 0;
  std::uint64_t timestamp_errors = 0;
  std::uint64_t queue_capacity_frames = 0;
  std::uint64_t queue_peak_frames = 0;
  std::uint64_t checkpoint_max_ms = 0;
  std::optional<std::uint64_t> first_device_index;
  std::optional<std::uint64_t> first_timestamp_hns;
  std::optional<std::uint64_t> last_device_index;
  std::optional<std::uint64_t> last_timestamp_hns;
  std::optional<StopReason> stop_reason;
  bool integrity_complete = false;
  std::string conversion = std::string(kNativeConversion);
  std::optional<std::string> error;
  std::uint64_t started_unix_ms = 0;

  bool operator==(const RecordingMetadata&) const = default;
};

std::string_view stop_reason_text(StopReason reason);
std::string_view recording_state_text(RecordingState state);

// The pretty document text: all 26 members in order, absent values as null.
EngineResult<std::string> recording_metadata_json(const RecordingMetadata& metadata);
// The record as a generic value (the reply form: 26 members, absent values as null).
json::Value recording_metadata_value(const RecordingMetadata& metadata);
// Reads one document strictly ("invalid_json" with the reader's text); the
// consistency check is the caller's next step.
EngineResult<RecordingMetadata> decode_recording_metadata(std::string_view text);
// "invalid_recording_metadata" unless the record is consistent.
EngineResult<void> check_recording_metadata(const RecordingMetadata& metadata);

// Whether a sealed recording with these values counts as complete.
bool recording_counts_as_complete(const RecordingMetadata& metadata);

}  // namespace kova::audio
