#pragma once
// Proving the source of a process recording: the request names the game process by
// id, creation time and full image path as the user saw it when choosing it, and
// acknowledges that only that process tree is recorded and no microphone. A process
// restarted under the same path, or any other image, is never recorded in its place.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/engine_error.h"
#include "recording/recording.h"

namespace kova::audio {

struct ProcessRecordingRequest {
  std::uint32_t pid = 0;
  bool include_process_tree = false;
  bool acknowledge_process_audio = false;
  bool no_microphone = false;
  std::optional<std::string> expected_image_path;
  std::optional<std::uint64_t> expected_creation_time;
};

// The longest image path a request may name, in bytes.
inline constexpr std::size_t kMaxExpectedImagePathBytes = 32'768;

// Checks the request against an identity of its pid just read; the first failing
// check answers "source_not_authorized" with its reason.
EngineResult<void> check_process_source(const ProcessRecordingRequest& request, const ProcessIdentity& identity);

}  // namespace kova::audio
