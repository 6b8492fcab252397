#pragma once
// Reading a source file for the offline tools: its identity and bounded waveform
// (`decode_media`), all its samples (`decode_for_separation`) or only its SHA-256
// (`hash_source_file`). Each runs on the caller's thread, closes every handle on
// every path, and reads the cancel flag before each 64 KiB read and each packet.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_error.h"
#include "json/value.h"
#include "offline/media_decoder.h"
#include "offline/source_file.h"
#include "platform/files.h"

namespace kova::audio {

// The most a source may hold, inclusive (2 GiB).
inline constexpr std::uint64_t kSourceByteLimit = 2'147'483'648ULL;
// Thirty minutes at the source's rate.
inline constexpr std::uint64_t kSourceSecondsLimit = 1800;
inline constexpr std::size_t kPacketSampleLimit = 4'194'304;
// 512 MiB of 32-bit samples.
inline constexpr std::uint64_t kSeparationSampleLimit = 134'217'728;
inline constexpr std::size_t kWaveformBinLimit = 1024;
inline constexpr std::uint64_t kWaveformStartWidth = 256;

struct DecodedAudio {
  std::vector<float> samples;  // interleaved, frame by frame
  std::uint32_t channels = 0;
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
};

struct WaveformSummary {
  std::uint64_t first_frame = 0;
  std::uint64_t frames = 0;
  std::vector<float> min;
  std::vector<float> max;
};

struct MediaSummary {
  std::string source_sha256;
  std::uint64_t source_bytes = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint64_t frames = 0;
  double duration_seconds = 0;
  std::vector<WaveformSummary> waveform;
  std::string analysis_status;
  bool original_modified = false;
};

// The reply form of a summary: "source_sha256", "source_bytes", "sample_rate",
// "channels", "frames", "duration_seconds", "waveform" (bins of "first_frame",
// "frames", "min", "max"), "analysis_status", "original_modified".
json::Value media_summary_json(const MediaSummary& summary);
// The same members with every object's keys in ascending byte order, the bins' too: the
// form a summary takes embedded in a larger answer.
json::Value media_summary_sorted_json(const MediaSummary& summary);

// The path's extension in ASCII lower case when it is "wav", "flac" or "mp3".
std::optional<std::string> media_kind(std::string_view path);

EngineResult<MediaSummary> decode_media(platform::FileSystem& files, const SourceFile& source,
                                        const std::atomic<bool>& cancel, const MediaProbe& probe = probe_media);
// A held source is decoded and hashed through its held handle, never opened by name:
// what a job hashes before and after its work is then the very file it decoded.
EngineResult<DecodedAudio> decode_for_separation(platform::FileSystem& files, const SourceFile& source,
                                                 const std::atomic<bool>& cancel,
                                                 const MediaProbe& probe = probe_media);
// The 64 lower-case hexadecimal digits of the file's SHA-256.
EngineResult<std::string> hash_source_file(platform::FileSystem& files, const SourceFile& source,
                                           const std::atomic<bool>& cancel);

// The waveform overview: bins of 256 frames, pairs merged (and the width doubled)
// whenever a 1,025th bin has just filled, so it never holds more than 1,025.
class WaveformAccumulator {
 public:
  explicit WaveformAccumulator(std::uint32_t channels) : channels_(channels) { bins_.reserve(kWaveformBinLimit + 1); }
  // "invalid_samples" for a frame of another width or with a sample that is not finite.
  EngineResult<void> fold(std::span<const float> frame) { return fold_frames(frame); }
  // Whole frames, interleaved, in order: the same as folding each in turn.
  EngineResult<void> fold_frames(std::span<const float> frames);
  std::vector<WaveformSummary> take() { return std::move(bins_); }
  std::uint64_t frames() const { return total_; }

 private:
  void merge_pairs();

  std::uint32_t channels_;
  std::vector<WaveformSummary> bins_;
  std::uint64_t width_ = kWaveformStartWidth;
  std::uint64_t total_ = 0;
};

}  // namespace kova::audio
