/*
 * Measures how loud a segment is in each fixed band, and renders a whole source through the DSP
 * chain into a WAV preview. Both operations start alike: hash the source, decode it into one
 * interleaved float buffer, then work on that buffer. Before returning a result they hash the
 * source again and refuse if the two digests differ, so the digest handed back belongs to the
 * audio that was used. The measurement filters the buffer once per band; the render streams blocks
 * through the chain to a writer and commits the file last.
 */
#include "offline/assisted_eq.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/runtime_dsp.h"
#include "json/json.h"
#include "library/preview_cache.h"
#include "offline/media.h"
#include "offline/source_reading.h"
#include "separation/derived_wav.h"

namespace kova::audio {
namespace {

constexpr const char* kOutsideSource = "片段需在音频内，长度大于 0 且不超过 30 秒";
constexpr const char* kNoFrames = "片段没有有效样本";
constexpr const char* kNotFinite = "音频包含非有限样本";
constexpr const char* kMeasureCancelled = "频谱分析已取消";
constexpr const char* kRenderCancelled = "频段试听已取消";
constexpr const char* kMeasureChanged = "频谱分析期间来源发生变化";
constexpr const char* kRenderChanged = "试听生成期间来源发生变化";
constexpr double kBandQ = 1.4;
constexpr double kSegmentSecondsLimit = 30;
// The cancel flag is read before every frame whose index is a multiple of this.
constexpr std::uint64_t kCancelFrames = 4096;
constexpr std::size_t kBandCount = kAssistedBandsHz.size();

// Halves away from zero, saturating at the unsigned 64-bit range.
std::uint64_t frame_at(double seconds, std::uint32_t rate) {
  const double v = std::round(seconds * rate);
  // Written as a negation so that NaN gives 0 as well as negative values.
  if (!(v > 0)) return 0;
  // Converting a double of 2^64 or more to the integer type is undefined, so it is caught before
  // the cast.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Hashes the source a second time. A cancelled or failed hash keeps its own error; `changed` is
// the text only for a digest that differs from `before`.
EngineResult<void> source_unchanged(platform::FileSystem& files, const SourceFile& source, const std::string& before,
                                    const std::atomic<bool>& cancel, const char* changed) {
  auto after = hash_source_file(files, source, cancel);
  if (!after) return std::unexpected(after.error());
  if (*after != before) return engine_fail("source_changed", changed);
  return {};
}

// One band over the source up to the segment's end: the level of what lies inside it.
EngineResult<double> band_level(const DecodedAudio& audio, const BiquadSection& section, const SegmentFrames& range,
                                const std::atomic<bool>& cancel) {
  // Each channel has its own filter state, carried through the whole pass so that the channels
  // don't mix.
  std::vector<SectionState> states(audio.channels);
  double sum = 0;
  const float* sample = audio.samples.data();
  // The filter starts at frame 0 and not at the segment, so its state at range.first reflects the
  // audio before it. The cost therefore grows with the segment's end, not its length, and a sample
  // that is not finite ahead of the segment also fails the measurement.
  for (std::uint64_t frame = 0; frame < range.end; ++frame) {
    if (frame % kCancelFrames == 0 && cancel_requested(cancel)) return engine_fail("cancelled", kMeasureCancelled);
    const bool inside = frame >= range.first;
    for (std::uint32_t c = 0; c < audio.channels; ++c, ++sample) {
      if (!std::isfinite(*sample)) return engine_fail("invalid_sample", kNotFinite);
      const float y = evaluate(section, states[c], *sample);
      if (inside && std::isfinite(y)) sum += static_cast<double>(y) * y;
    }
  }
  // check_segment_range guarantees end > first, so the divisor is not zero. All channels share one
  // mean.
  const double frames = static_cast<double>(range.end - range.first) * audio.channels;
  // The floor keeps log10 away from 0: silence gives 20 * log10(0.000001) = -120. An RMS of 0.5
  // gives about -6.02.
  const double level = 20 * std::log10(std::max(std::sqrt(sum / frames), 0.000001));
  return std::clamp(level, -120.0, 24.0);
}

}  // namespace

EngineResult<SegmentFrames> check_segment_range(double start_seconds, double end_seconds, std::uint64_t frames,
                                                std::uint32_t sample_rate) {
  const double length = static_cast<double>(frames) / sample_rate;
  // The microsecond of slack admits an end that floating-point rounding put just past the length.
  // Even at 192 kHz it is 0.192 of a frame, so such an end still rounds to the last frame.
  if (!std::isfinite(start_seconds) || start_seconds < 0 || !std::isfinite(end_seconds) ||
      !(end_seconds > start_seconds) || end_seconds - start_seconds > kSegmentSecondsLimit ||
      end_seconds > length + 0.000001)
    return engine_fail("segment_range", kOutsideSource);
  const SegmentFrames out{frame_at(start_seconds, sample_rate), frame_at(end_seconds, sample_rate)};
  // A range valid in seconds can still hold no frame: 0 to 0.00001 s at 48 kHz is 0.48 of a frame,
  // both ends round to 0 and the segment is refused.
  if (out.first >= out.end || out.end > frames) return engine_fail("segment_range", kNoFrames);
  return out;
}

EngineResult<SegmentBandLevels> measure_segment_band_levels(platform::FileSystem& files, const SourceFile& source,
                                                            const Segment& segment, const std::atomic<bool>& cancel) {
  auto digest = hash_source_file(files, source, cancel);
  if (!digest) return std::unexpected(digest.error());
  auto audio = decode_for_separation(files, source, cancel);
  if (!audio) return std::unexpected(audio.error());
  // The range is checked against the decoded frame count, so a bad segment is reported only after
  // the source has been hashed and decoded.
  auto range = check_segment_range(segment.start_seconds, segment.end_seconds, audio->frames, audio->sample_rate);
  if (!range) return std::unexpected(range.error());
  SegmentBandLevels out{.source_sha256 = *digest, .frames = range->end - range->first};
  for (std::size_t band = 0; band < kBandCount; ++band) {
    out.levels_dbfs[band] = -120;
    // A band too close to half the sample rate is skipped. At 16 kHz the limit is 7200 Hz, so 8000
    // Hz stays at -120 with `available` false while 4000 Hz is measured. The flag is what tells a
    // skipped band from a silent one.
    if (kAssistedBandsHz[band] > 0.45 * audio->sample_rate) continue;
    auto section = band_pass_section(kAssistedBandsHz[band], kBandQ, audio->sample_rate);
    if (!section) return std::unexpected(section.error());
    auto level = band_level(*audio, *section, *range, cancel);
    if (!level) return std::unexpected(level.error());
    out.levels_dbfs[band] = *level;
    out.available[band] = true;
  }
  if (auto same = source_unchanged(files, source, *digest, cancel, kMeasureChanged); !same)
    return std::unexpected(same.error());
  return out;
}

EngineResult<AssistedPreview> render_assisted_preview(LibraryServices services, platform::Random& random,
                                                      const SourceFile& source, const std::string& base,
                                                      const BasicDsp& basic,
                                                      const std::optional<RealtimeReference>& reference,
                                                      const std::atomic<bool>& cancel) {
  platform::FileSystem& files = services.files;
  auto digest = hash_source_file(files, source, cancel);
  if (!digest) return std::unexpected(digest.error());
  auto audio = decode_for_separation(files, source, cancel);
  if (!audio) return std::unexpected(audio.error());
  auto chain = build_dsp_chain(basic, reference, audio->sample_rate);
  if (!chain) return std::unexpected(chain.error());
  const std::uint32_t channels = audio->channels;
  // The last argument is the sample data's size at 4 bytes a float: 10 s of stereo at 48 kHz is
  // 480000 * 2 * 4 = 3,840,000 bytes.
  auto target = prepare_preview_file(services, random, base, *digest, audio->frames * channels * 4);
  if (!target) return std::unexpected(target.error());
  // The narrowing loses nothing, since decode_for_separation accepts only one or two channels.
  auto writer = DerivedWavWriter::create(
      files, *target, WavFormat{static_cast<std::uint16_t>(channels), audio->sample_rate}, "preview_write");
  if (!writer) return std::unexpected(writer.error());

  // The mask holds the signal back: the render runs that much longer on silence and
  // drops as much from its start, so the preview lines up with the source frame for
  // frame. The chain works frame by frame, so blocks change nothing of its output.
  const std::uint64_t lead = chain->latency_frames();
  // With a lead of 480 and 48000 source frames, 48480 frames run through the chain; the first 480
  // are dropped and 48000 are written.
  const std::uint64_t total = audio->frames + lead;
  std::vector<float> stereo(2 * kCancelFrames);
  std::vector<float> out(channels * kCancelFrames);
  for (std::uint64_t start = 0; start < total; start += kCancelFrames) {
    if (cancel_requested(cancel)) return engine_fail("cancelled", kRenderCancelled);
    const std::size_t count = static_cast<std::size_t>(std::min(kCancelFrames, total - start));
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t frame = start + i;
      float left = 0, right = 0;
      // Past the source's end the frame stays at zero, which pushes the held-back tail out of the
      // chain.
      if (frame < audio->frames) {
        const float* s = audio->samples.data() + frame * channels;
        left = s[0];
        // The chain is fed stereo pairs, so a mono sample goes to both sides; on the way out mono
        // keeps the left one.
        right = channels == 2 ? s[1] : s[0];
        if (!std::isfinite(left) || !std::isfinite(right)) return engine_fail("invalid_sample", kNotFinite);
      }
      stereo[2 * i] = left;
      stereo[2 * i + 1] = right;
    }
    process_dsp_block(*chain, std::span<float>(stereo.data(), 2 * count));
    // Counts samples, not frames. It stays 0 for a block that lies wholly within the lead.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (start + i < lead) continue;
      for (std::uint32_t c = 0; c < channels; ++c) out[kept++] = stereo[2 * i + c];
    }
    if (auto written = (*writer)->append(std::span<const float>(out.data(), kept)); !written)
      return std::unexpected(written.error());
  }
  if (auto finished = (*writer)->finish(); !finished) return std::unexpected(finished.error());
  // The second hash and the last cancel check stand between finish and commit, so a changed source
  // or a late cancel returns before the preview is committed.
  if (auto same = source_unchanged(files, source, *digest, cancel, kRenderChanged); !same)
    return std::unexpected(same.error());
  if (cancel_requested(cancel)) return engine_fail("cancelled", kRenderCancelled);
  auto committed = (*writer)->commit();
  if (!committed) return std::unexpected(committed.error());
  return AssistedPreview{std::move(*committed), std::move(*digest)};
}

// Both arrays follow the order of kAssistedBandsHz, so an index means the same band in each.
json::Value segment_band_levels_value(const SegmentBandLevels& levels) {
  json::Value available = json::Value::array();
  json::Value dbfs = json::Value::array();
  for (std::size_t band = 0; band < kBandCount; ++band) {
    available.push_back(levels.available[band]);
    dbfs.push_back(levels.levels_dbfs[band]);
  }
  return json::Value::object({{"available", std::move(available)},
                              {"frames", levels.frames},
                              {"levels_dbfs", std::move(dbfs)},
                              {"source_sha256", levels.source_sha256}});
}

}  // namespace kova::audio
