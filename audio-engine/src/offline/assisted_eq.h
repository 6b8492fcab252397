#pragma once
// The assisted equaliser's two offline operations: how loud a stretch of a recording
// is in seven fixed octave bands, and the whole recording rendered through the same
// DSP chain the live route runs, as a float WAV preview at the source's own length.
// Both run on the caller's thread, read the cancel flag every 4,096 frames and refuse
// a result when the source changed while they worked.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "dsp/dsp_params.h"
#include "dsp/realtime_reference.h"
#include "engine/engine_error.h"
#include "library/library.h"
#include "offline/segment_records.h"
#include "offline/source_file.h"
#include "platform/random.h"

namespace kova::audio {

inline constexpr std::array<double, 7> kAssistedBandsHz = {125, 250, 500, 1000, 2000, 4000, 8000};

struct SegmentBandLevels {
  std::string source_sha256;
  std::array<double, 7> levels_dbfs{};
  std::array<bool, 7> available{};
  std::uint64_t frames = 0;
  bool operator==(const SegmentBandLevels&) const = default;
};

// First frame and end frame (exclusive) of a segment.
struct SegmentFrames {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  bool operator==(const SegmentFrames&) const = default;
};

struct AssistedPreview {
  std::string path;
  std::string source_sha256;
};

EngineResult<SegmentFrames> check_segment_range(double start_seconds, double end_seconds, std::uint64_t frames,
                                                std::uint32_t sample_rate);
// A held `source` is hashed, decoded and hashed again through its held handle alone.
EngineResult<SegmentBandLevels> measure_segment_band_levels(platform::FileSystem& files, const SourceFile& source,
                                                            const Segment& segment, const std::atomic<bool>& cancel);
// `base` is the folder whose "derived" folder keeps the preview.
EngineResult<AssistedPreview> render_assisted_preview(LibraryServices services, platform::Random& random,
                                                      const SourceFile& source, const std::string& base,
                                                      const BasicDsp& basic,
                                                      const std::optional<RealtimeReference>& reference,
                                                      const std::atomic<bool>& cancel);

// The front end's form, keys in ascending order.
json::Value segment_band_levels_value(const SegmentBandLevels& levels);

}  // namespace kova::audio
