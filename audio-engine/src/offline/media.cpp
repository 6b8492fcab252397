#include "offline/media.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/text.h"
#include "engine/checked_path.h"
#include "json/json.h"
#include "offline/source_reading.h"
#include "platform/large_pages.h"
#include "platform/pages_ahead.h"

namespace kova::audio {
namespace {

constexpr const char* kMediaCancelled = "离线任务已取消";
constexpr const char* kSeparationCancelled = "离线分轨已取消";
constexpr const char* kSeparationLimit = "音频超过离线分离的时长或 512 MiB 解码内存上限";

EngineError cancelled_as(const char* message) { return EngineError{message, "cancelled"}; }

// The summary's checks after the hash pass: the metadata read again through the
// duplicate handle must be what it was before.
EngineResult<void> unchanged_since(platform::FileSystem& files, const OpenFile& duplicate,
                                   const platform::FileMetadata& before, const char* message) {
  auto after = source_metadata(files, duplicate);
  if (!after) return std::unexpected(after.error());
  if (!same_source_state(before, *after)) return engine_fail("external_change", message);
  return {};
}

}  // namespace

std::optional<std::string> media_kind(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string kind = text::ascii_lower(name.substr(dot + 1));
  if (kind == "wav" || kind == "flac" || kind == "mp3") return kind;
  return std::nullopt;
}

namespace {

// Folds `n` frames of C channels into the bin; false at a sample that is not finite
// (the frames before it are folded, which no caller keeps after the failure).
template <std::uint32_t C>
bool fold_in_order(WaveformSummary& bin, const float* frames, std::uint64_t n) {
  float low[C];
  float high[C];
  for (std::uint32_t c = 0; c < C; ++c) {
    low[c] = bin.min[c];
    high[c] = bin.max[c];
  }
  bool finite = true;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint32_t c = 0; c < C; ++c) {
      const float v = frames[i * C + c];
      finite &= std::isfinite(v);
      low[c] = std::min(low[c], v);
      high[c] = std::max(high[c], v);
    }
  }
  for (std::uint32_t c = 0; c < C; ++c) {
    bin.min[c] = low[c];
    bin.max[c] = high[c];
  }
  return finite;
}

// Four floats as one vector register (GCC's vector extension, which the compiler of
// both builds has): the compiler leaves the lanes' minima and maxima one sample at a
// time when they are plain arrays.
using FloatLanes = float __attribute__((vector_size(16)));
using WordLanes = std::int32_t __attribute__((vector_size(16)));

// The same fold four samples at a time, in lanes that each keep one channel's
// extremes, merged per channel at the end. Minima and maxima do not depend on the
// order but for one tie: +0 and -0 compare equal, and the one met first stays. A bin
// whose extreme came out as a zero is folded again in order, so every bin is what the
// frame-by-frame fold makes of it.
template <std::uint32_t C>
bool fold_into(WaveformSummary& bin, const float* frames, std::uint64_t n) {
  constexpr std::size_t kLanes = sizeof(FloatLanes) / sizeof(float);
  static_assert(kLanes % C == 0);
  const std::size_t samples = static_cast<std::size_t>(n) * C;
  const std::size_t whole = samples / kLanes * kLanes;
  FloatLanes low;
  FloatLanes high;
  for (std::size_t k = 0; k < kLanes; ++k) {
    low[k] = bin.min[k % C];
    high[k] = bin.max[k % C];
  }
  // The exponent's bits all set: an infinity or NaN.
  WordLanes not_finite = {};
  for (std::size_t i = 0; i < whole; i += kLanes) {
    FloatLanes v;
    std::memcpy(&v, frames + i, sizeof v);
    WordLanes bits;
    std::memcpy(&bits, &v, sizeof bits);
    not_finite |= (bits & 0x7F80'0000) == 0x7F80'0000;
    // std::min and std::max, lane by lane.
    low = v < low ? v : low;
    high = high < v ? v : high;
  }
  bool finite = true;
  for (std::size_t k = 0; k < kLanes; ++k) finite = finite && not_finite[k] == 0;
  float merged_low[C];
  float merged_high[C];
  bool zero = false;
  for (std::uint32_t c = 0; c < C; ++c) {
    merged_low[c] = low[c];
    merged_high[c] = high[c];
    for (std::size_t k = c + C; k < kLanes; k += C) {
      merged_low[c] = std::min(merged_low[c], low[k]);
      merged_high[c] = std::max(merged_high[c], high[k]);
    }
    // The frames past the whole lanes, in order.
    for (std::size_t i = whole + c; i < samples; i += C) {
      const float v = frames[i];
      finite = finite && std::isfinite(v);
      merged_low[c] = std::min(merged_low[c], v);
      merged_high[c] = std::max(merged_high[c], v);
    }
    zero = zero || merged_low[c] == 0.0f || merged_high[c] == 0.0f;
  }
  if (zero) return fold_in_order<C>(bin, frames, n);
  for (std::uint32_t c = 0; c < C; ++c) {
    bin.min[c] = merged_low[c];
    bin.max[c] = merged_high[c];
  }
  return finite;
}

}  // namespace

EngineResult<void> WaveformAccumulator::fold_frames(std::span<const float> frames) {
  constexpr const char* kInvalid = "音频包含非有限数值或声道不一致";
  if (frames.size() % channels_ != 0) return engine_fail("invalid_samples", kInvalid);
  const float* at = frames.data();
  std::uint64_t left = frames.size() / channels_;
  while (left > 0) {
    if (bins_.empty() || bins_.back().frames >= width_) {
      for (std::uint32_t c = 0; c < channels_; ++c)
        if (!std::isfinite(at[c])) return engine_fail("invalid_samples", kInvalid);
      bins_.push_back(WaveformSummary{total_, 0, {at, at + channels_}, {at, at + channels_}});
    }
    WaveformSummary& bin = bins_.back();
    // The frames that still go into this bin.
    const std::uint64_t n = std::min(left, width_ - bin.frames);
    const bool folded = channels_ == 1 ? fold_into<1>(bin, at, n) : fold_into<2>(bin, at, n);
    if (!folded) return engine_fail("invalid_samples", kInvalid);
    bin.frames += n;
    total_ += n;
    at += n * channels_;
    left -= n;
    if (bins_.size() > kWaveformBinLimit && bins_.back().frames == width_) merge_pairs();
  }
  return {};
}

void WaveformAccumulator::merge_pairs() {
  std::vector<WaveformSummary> merged;
  merged.reserve(kWaveformBinLimit + 1);
  for (std::size_t i = 0; i < bins_.size(); i += 2) {
    WaveformSummary pair = std::move(bins_[i]);
    if (i + 1 < bins_.size()) {
      const WaveformSummary& second = bins_[i + 1];
      pair.frames += second.frames;
      for (std::size_t c = 0; c < pair.min.size(); ++c) {
        pair.min[c] = std::min(pair.min[c], second.min[c]);
        pair.max[c] = std::max(pair.max[c], second.max[c]);
      }
    }
    merged.push_back(std::move(pair));
  }
  bins_ = std::move(merged);
  width_ *= 2;
}

EngineResult<MediaSummary> decode_media(platform::FileSystem& files, const SourceFile& from,
                                        const std::atomic<bool>& cancel, const MediaProbe& probe) {
  auto checked = check_safe_path(files, from.path);
  if (!checked) return std::unexpected(checked.error());
  const auto kind = media_kind(checked->text());
  if (!kind) return engine_fail("unsupported_format", "首阶段只解码 WAV / FLAC / MP3");
  auto source = open_source(files, from.held ? from : SourceFile(checked->text()));
  if (!source) return std::unexpected(source.error());
  const OpenFile& file = *source->file;
  if (!is_source_sized(source->metadata)) return engine_fail("source_size", "来源为空、非普通文件或超过 2 GiB");
  auto hashed = hash_open_source(files, file, cancel, cancelled_as(kMediaCancelled), kSourceByteLimit,
                                 "读取期间来源超过大小上限");
  if (!hashed) return std::unexpected(hashed.error());
  if (auto rewound = files.seek(file.handle(), 0, platform::SeekFrom::begin); !rewound)
    return engine_fail(engine_error_from_io(rewound.error()));
  auto copy = files.duplicate(file.handle());
  if (!copy) return engine_fail(engine_error_from_io(copy.error()));
  OpenFile duplicate(files, *copy);

  FileByteSource bytes(files, file.handle());
  auto decoder = probe(bytes, *kind);
  if (!decoder) return engine_fail(decode_error(decoder.error()));
  std::optional<WaveformAccumulator> waveform;
  ScanSteps steps;
  steps.first_packet = [&](const MediaTrack&, std::uint32_t, std::uint32_t channels) { waveform.emplace(channels); };
  steps.fold = [&](std::span<const float> frames, std::uint32_t) { return waveform->fold_frames(frames); };
  auto scanned = scan_source_packets(**decoder, {"文件没有可解码音轨", kMediaCancelled}, cancel, steps);
  if (!scanned) return std::unexpected(scanned.error());
  if (scanned->frames == 0) return engine_fail("empty_audio", "没有解码到音频帧");
  if (*kind == "wav" && scanned->track.declared_frames && *scanned->track.declared_frames != scanned->frames)
    return engine_fail("truncated_audio", "WAV 声明帧数与实际解码不同，不把截断文件当作完整来源");
  if (auto same = unchanged_since(files, duplicate, source->metadata, "来源在读取期间发生外部修改，结果不保存"); !same)
    return std::unexpected(same.error());
  return MediaSummary{.source_sha256 = std::move(hashed->sha256),
                      .source_bytes = hashed->bytes,
                      .sample_rate = scanned->sample_rate,
                      .channels = scanned->channels,
                      .frames = scanned->frames,
                      .duration_seconds = static_cast<double>(scanned->frames) / scanned->sample_rate,
                      .waveform = waveform->take(),
                      .analysis_status = "not_run_no_model_installed",
                      .original_modified = false};
}

EngineResult<DecodedAudio> decode_for_separation(platform::FileSystem& files, const SourceFile& from,
                                                 const std::atomic<bool>& cancel, const MediaProbe& probe) {
  const auto kind = media_kind(from.path);
  if (!kind) return engine_fail("unsupported_format", "离线分轨只支持 WAV / FLAC / MP3");
  auto source = open_source(files, from);
  if (!source) return std::unexpected(source.error());
  FileByteSource bytes(files, source->file->handle());
  auto decoder = probe(bytes, *kind);
  if (!decoder) return engine_fail(decode_error(decoder.error()));
  const auto track = (*decoder)->default_track();
  if (!track || !track->audio_parameters) return engine_fail("no_audio_track", "文件没有可分离音轨");
  if (!track->sample_rate) return engine_fail("no_sample_rate", "缺少采样率");
  if (!track->channels) return engine_fail("no_channels", "缺少声道布局");
  const std::uint32_t rate = *track->sample_rate;
  const std::uint32_t channels = *track->channels;
  if (rate < 8000 || rate > 192000 || (channels != 1 && channels != 2))
    return engine_fail("unsupported_format", "只支持 8–192 kHz 的单声道或双声道音频");
  const std::uint64_t frame_limit = std::uint64_t{rate} * kSourceSecondsLimit;
  DecodedAudio out{.channels = channels, .sample_rate = rate};
  // The declared length sizes the buffer once: growing it copied every sample taken so
  // far at each step, most of a long source's decoding time. It is only the header's
  // word, so the room is never more than a source may decode to at all (the 30-minute
  // and 512 MiB limits), and pages of it the samples never reach are never touched.
  std::optional<std::uint64_t> expected_frames = track->declared_frames;
  // A stream that declares no length is sized from its bit rate: a twentieth more
  // than its size at that rate, and it grows past that only if the rate was wrong.
  if (!expected_frames && track->bits_per_second)
    expected_frames = source->metadata.size * 8 * rate / *track->bits_per_second * 21 / 20;
  std::optional<platform::PagesAhead> ahead;
  if (expected_frames) {
    const std::uint64_t expected_samples = std::min(*expected_frames, frame_limit) * channels;
    out.samples.reserve(static_cast<std::size_t>(std::min(expected_samples, kSeparationSampleLimit)));
    // Each of its pages is written once: first touches in 4 KiB pages cost about a
    // third of a long MP3's decoding, and the first touches that remain (fresh memory
    // is at times slow to hand out) are taken by a helper ahead of the decoder.
    platform::prefer_large_pages(out.samples.data(), out.samples.capacity() * sizeof(float));
    ahead.emplace(out.samples.data(), out.samples.capacity() * sizeof(float));
  }
  const float* const sized = out.samples.data();
  // Each packet is decoded straight onto the end of the samples kept so far; what is
  // not kept of it (another track's, a partial frame's) is cut off again.
  while (true) {
    if (cancel_requested(cancel)) return engine_fail(cancelled_as(kSeparationCancelled));
    const std::size_t kept = out.samples.size();
    auto packet = (*decoder)->next_packet(out.samples);
    // Past the room sized at the start the samples moved: the helper's block is gone.
    if (ahead && out.samples.data() != sized) ahead.reset();
    if (ahead) ahead->reached(out.samples.size() * sizeof(float));
    if (!packet) return engine_fail(decode_error(packet.error()));
    if (!*packet) break;
    const DecodedPacket& p = **packet;
    if (p.track_id != track->id) {
      out.samples.resize(kept);
      continue;
    }
    if (p.channels != channels || p.sample_rate != rate)
      return engine_fail("format_changed", "音轨中途改变采样率或声道，拒绝静默转换");
    const std::uint64_t frames = p.samples / channels;
    out.frames = frames > UINT64_MAX - out.frames ? UINT64_MAX : out.frames + frames;
    const std::size_t whole = static_cast<std::size_t>(frames) * channels;
    if (out.frames > frame_limit || kept + whole > kSeparationSampleLimit)
      return engine_fail("duration_limit", kSeparationLimit);
    out.samples.resize(kept + whole);
  }
  if (out.frames == 0 || (track->declared_frames && *track->declared_frames != out.frames))
    return engine_fail("truncated_audio", "来源没有完整解码到声明的音频帧");
  return out;
}

EngineResult<std::string> hash_source_file(platform::FileSystem& files, const SourceFile& from,
                                           const std::atomic<bool>& cancel) {
  auto checked = check_safe_path(files, from.path);
  if (!checked) return std::unexpected(checked.error());
  auto source = open_source(files, from.held ? from : SourceFile(checked->text()));
  if (!source) return std::unexpected(source.error());
  const platform::FileMetadata& metadata = source->metadata;
  if (metadata.is_directory || metadata.is_symlink || metadata.size == 0)
    return engine_fail("source_size", "来源为空或不是普通文件");
  auto hashed = hash_open_source(files, *source->file, cancel, cancelled_as(kSeparationCancelled));
  if (!hashed) return std::unexpected(hashed.error());
  return std::move(hashed->sha256);
}

namespace {

using ObjectMaker = json::Value (*)(std::initializer_list<std::pair<std::string_view, json::Value>>);

json::Value summary_value(const MediaSummary& s, ObjectMaker object) {
  json::Value bins = json::Value::array();
  for (const auto& b : s.waveform)
    bins.push_back(object(
        {{"first_frame", b.first_frame}, {"frames", b.frames}, {"min", json::encode(b.min)}, {"max", json::encode(b.max)}}));
  return object({{"source_sha256", s.source_sha256},
                 {"source_bytes", s.source_bytes},
                 {"sample_rate", s.sample_rate},
                 {"channels", s.channels},
                 {"frames", s.frames},
                 {"duration_seconds", s.duration_seconds},
                 {"waveform", std::move(bins)},
                 {"analysis_status", s.analysis_status},
                 {"original_modified", s.original_modified}});
}

}  // namespace

json::Value media_summary_json(const MediaSummary& s) { return summary_value(s, &json::Value::object); }

json::Value media_summary_sorted_json(const MediaSummary& s) { return summary_value(s, &json::Value::map); }

}  // namespace kova::audio
