#include "offline/separation_mix.h"

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/checked_path.h"
#include "library/preview_cache.h"
#include "offline/source_reading.h"
#include "offline/stem_reader.h"
#include "platform/win_path.h"
#include "separation/derived_wav.h"

namespace kova::audio {
namespace {

constexpr const char* kInvalidGain = "脚步增益须为 -6..12 dB，其余类别 -6..6 dB";
constexpr const char* kCategoryUnavailable = "此模型仅提取脚步；枪声与环境仍在残余中，不能独立调节";
constexpr const char* kInvalidSolo = "估计声轨独听类型无效";
constexpr const char* kNoPcmFolder = "缺少原始 PCM 目录";
constexpr const char* kStemEnded = "声轨提前结束";
constexpr const char* kStemNotFinite = "声轨包含非有限样本";
constexpr const char* kPcmEnded = "原始 PCM 提前结束";
constexpr const char* kPcmNotFinite = "原始 PCM 包含非有限样本";
constexpr const char* kFormatMismatch = "估计声轨格式或长度不一致，拒绝截断重混";
constexpr const char* kMixPeak = "调整后峰值超过 0 dBFS，拒绝可能截幅的 B 试听；请降低类别增益，原声 A 保留";
constexpr const char* kCancelled = "离线重混已取消";
constexpr std::array<const char*, 4> kStemNames = {"footsteps", "gunfire", "ambient", "residual"};
// Samples read from each stem and gathered for each write (the writer buffers further).
constexpr std::size_t kWriteBlock = 4096;

bool gain_in(double db, double low, double high) { return std::isfinite(db) && db >= low && db <= high; }

float linear_gain(double db) { return std::pow(10.0f, static_cast<float>(db) / 20.0f); }

// One block of a reader's samples, and why it holds fewer than asked, if it does.
struct StemBlock {
  std::vector<float> samples = std::vector<float>(kWriteBlock);
  std::size_t count = 0;
  EngineError stop;

  void read(StemReader& reader, std::size_t want, const char* ended) {
    StemRead status = StemRead::sample;
    count = reader.read_block(std::span<float>(samples.data(), want), status);
    if (count < want)
      stop = status == StemRead::error ? EngineError{reader.error(), "derived_read"} : EngineError{ended, "derived_read"};
  }
  // The samples before the first that is missing or not finite. Nearly every block
  // is all finite: one pass without an early exit tells, the search runs only when not.
  std::size_t usable() const {
    bool finite = true;
    for (std::size_t i = 0; i < count; ++i) finite &= std::fabs(samples[i]) <= std::numeric_limits<float>::max();
    if (finite) return count;
    std::size_t i = 0;
    while (std::isfinite(samples[i])) ++i;
    return i;
  }
  // The error a sample-by-sample read meets at `i`, if any.
  std::optional<EngineError> failure_at(std::size_t i, const char* not_finite) const {
    if (i >= count) return stop;
    if (!std::isfinite(samples[i])) return EngineError{not_finite, "derived_read"};
    return std::nullopt;
  }
};

// "original-pcm.wav" beside the footsteps stem: the untouched source the job kept.
EngineResult<std::unique_ptr<StemReader>> open_source_pcm(platform::FileSystem& files,
                                                          const std::string& footsteps_path) {
  const auto folder = platform::win_path::parent(footsteps_path);
  if (!folder) return engine_fail("derived_read", kNoPcmFolder);
  auto path = check_safe_path(files, platform::win_path::join(*folder, "original-pcm.wav"));
  if (!path) return std::unexpected(path.error());
  return open_derived_stem_reader(files, path->text());
}

}  // namespace

EngineResult<std::string> remix_separated_stems(LibraryServices services, platform::Random& random,
                                                const std::string& base, const SeparationResult& result,
                                                double footsteps_db, double gunfire_db, double ambient_db,
                                                const std::atomic<bool>& cancel,
                                                const std::optional<std::string>& solo) {
  platform::FileSystem& files = services.files;
  if (!gain_in(footsteps_db, -6, 12) || !gain_in(gunfire_db, -6, 6) || !gain_in(ambient_db, -6, 6))
    return engine_fail("invalid_gain", kInvalidGain);
  const bool footsteps_only = result.algorithm_version == kAudioSepModelId;
  if (footsteps_only && (gunfire_db != 0 || ambient_db != 0 || solo == "gunfire" || solo == "ambient"))
    return engine_fail("category_unavailable", kCategoryUnavailable);
  std::optional<std::size_t> solo_index;
  if (solo) {
    for (std::size_t i = 0; i < kStemNames.size(); ++i)
      if (*solo == kStemNames[i]) solo_index = i;
    if (!solo_index) return engine_fail("invalid_solo", kInvalidSolo);
  }

  const std::array<const std::string*, 4> paths = {&result.footsteps_path, &result.gunfire_path, &result.ambient_path,
                                                   &result.residual_path};
  std::array<std::unique_ptr<StemReader>, 4> stems;
  for (std::size_t i = 0; i < stems.size(); ++i) {
    auto opened = open_derived_stem_reader(files, *paths[i]);
    if (!opened) return std::unexpected(opened.error());
    stems[i] = std::move(*opened);
  }
  std::unique_ptr<StemReader> source_pcm;
  if (footsteps_only) {
    auto opened = open_source_pcm(files, result.footsteps_path);
    if (!opened) return std::unexpected(opened.error());
    source_pcm = std::move(*opened);
  }
  for (const auto& stem : stems)
    if (!stem->holds(result.channels, result.sample_rate, result.frames))
      return engine_fail("derived_format", kFormatMismatch);
  if (source_pcm && !source_pcm->holds(result.channels, result.sample_rate, result.frames))
    return engine_fail("derived_format", kFormatMismatch);
  // Small enough: every file declared these samples in one 32-bit data chunk.
  const std::uint64_t samples = result.channels * result.frames;

  auto target = prepare_preview_file(services, random, base, result.source_sha256, samples * 4);
  if (!target) return std::unexpected(target.error());
  auto writer = DerivedWavWriter::create(
      files, *target,
      WavFormat{static_cast<std::uint16_t>(result.channels), result.sample_rate}, "derived_write");
  if (!writer) return std::unexpected(writer.error());

  const std::array<float, 4> gains = {linear_gain(footsteps_db), linear_gain(gunfire_db), linear_gain(ambient_db),
                                      1.0f};
  const bool identity = footsteps_db == 0 && gunfire_db == 0 && ambient_db == 0 && !solo;
  // Blocks are read ahead, but every failure is the one a sample-by-sample mix would
  // meet first: at each position the stems in order, then the source PCM, then the peak.
  std::array<StemBlock, 4> blocks;
  StemBlock pcm_block;
  std::vector<float> block(kWriteBlock);
  for (std::uint64_t start = 0; start < samples; start += kWriteBlock) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kWriteBlock, samples - start));
    std::size_t usable = count;
    for (std::size_t k = 0; k < stems.size(); ++k) {
      blocks[k].read(*stems[k], count, kStemEnded);
      usable = std::min(usable, blocks[k].usable());
    }
    if (source_pcm) {
      pcm_block.read(*source_pcm, count, kPcmEnded);
      usable = std::min(usable, pcm_block.usable());
    }
    const float* f = blocks[0].samples.data();
    const float* g = blocks[1].samples.data();
    const float* a = blocks[2].samples.data();
    const float* r = blocks[3].samples.data();
    const float* p = pcm_block.samples.data();
    // The outputs first, one loop per form; then each position in order: the cancel
    // flag, then the peak rule (a non-finite output fails even an identity mix).
    float* out = block.data();
    if (solo_index) {
      const float* stem = blocks[*solo_index].samples.data();
      for (std::size_t i = 0; i < usable; ++i) out[i] = stem[i] * gains[*solo_index];
    } else if (source_pcm) {
      for (std::size_t i = 0; i < usable; ++i) out[i] = p[i] + (gains[0] - 1.0f) * f[i];
    } else {
      for (std::size_t i = 0; i < usable; ++i) {
        float v = gains[0] * f[i];
        v += gains[1] * g[i];
        v += gains[2] * a[i];
        v += gains[3] * r[i];
        out[i] = v;
      }
    }
    const float limit = identity ? std::numeric_limits<float>::max() : 1.0f;
    for (std::size_t i = 0; i < usable; ++i) {
      if (cancel_requested(cancel)) return engine_fail("cancelled", kCancelled);
      if (!(std::fabs(out[i]) <= limit)) return engine_fail("mix_peak", kMixPeak);
    }
    if (usable < count) {
      if (cancel_requested(cancel)) return engine_fail("cancelled", kCancelled);
      for (const StemBlock& stem : blocks)
        if (auto failed = stem.failure_at(usable, kStemNotFinite)) return engine_fail(std::move(*failed));
      if (source_pcm)
        if (auto failed = pcm_block.failure_at(usable, kPcmNotFinite)) return engine_fail(std::move(*failed));
    }
    if (auto written = (*writer)->append(std::span<const float>(block.data(), count)); !written)
      return std::unexpected(written.error());
  }
  return (*writer)->commit();
}

}  // namespace kova::audio
