#pragma once
// The two files a finished take of 4 stereo frames at 8 kHz leaves in its folder.
#include <cstdint>
#include <string>
#include <string_view>

#include "documents/uuid_text.h"
#include "recording/recording_metadata.h"
#include "recording/wav.h"

namespace kova::testing {

inline audio::RecordingMetadata sealed_recording_metadata(std::string_view id,
                                                          std::uint64_t started_unix_ms) {
  audio::RecordingMetadata m;
  m.id = *audio::parse_uuid(id);
  m.capture_scope = "synthetic_test_signal";
  m.sample_rate = 8'000;
  m.frames = 4;
  m.stop_reason = audio::StopReason::user_stop;
  m.integrity_complete = true;
  m.started_unix_ms = started_unix_ms;
  return m;
}

// Its sound file, every byte of the frames `sample`.
inline std::string sealed_recording_wav(char sample = '\0') {
  const auto header = audio::wav_header({2, 8'000}, 32);
  return std::string(header.data(), header.size()) + std::string(32, sample);
}

}  // namespace kova::testing
