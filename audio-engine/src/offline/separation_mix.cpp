#include "offline/separation_mix.h"

#include <array>
#include <cstring>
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

// The three forms of output, each over a whole block. Kept out of line: inlined into
// the remix's loop, with its many exits, the compiler leaves them one sample at a time.
[[gnu::noinline]] void scale_block(const float* __restrict stem, float gain, std::size_t n, float* __restrict out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = stem[i] * gain;
}
[[gnu::noinline]] void pcm_block_mix(const float* __restrict pcm, const float* __restrict footsteps, float factor,
                                     std::size_t n, float* __restrict out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = pcm[i] + factor * footsteps[i];
}
[[gnu::noinline]] void stems_block_mix(const float* __restrict f, const float* __restrict g, const float* __restrict a,
                                       const float* __restrict r, const std::array<float, 4>& gains, std::size_t n,
                                       float* __restrict out) {
  const float gf = gains[0], gg = gains[1], ga = gains[2], gr = gains[3];
  for (std::size_t i = 0; i < n; ++i) {
    float v = gf * f[i];
    v += gg * g[i];
    v += ga * a[i];
    v += gr * r[i];
    out[i] = v;
  }
}

// Whether |v| <= limit (a finite positive bound) for each of the n values, NaN never.
// The magnitude's bits order as the values do, and infinities and NaN order above
// every finite bound, so one integer pass without an early exit tells (it vectorises,
// where a float comparison per value with a branch does not).
[[gnu::noinline]] bool all_within(const float* values, std::size_t n, float limit) {
  std::uint32_t bound = 0;
  std::memcpy(&bound, &limit, sizeof bound);
  std::uint32_t over = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, values + i, sizeof bits);
    over |= static_cast<std::uint32_t>((bits & 0x7FFF'FFFFu) > bound);
  }
  return over == 0;
}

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
    if (all_within(samples.data(), count, std::numeric_limits<float>::max())) return count;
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
    bool whole = true;
    for (std::size_t k = 0; k < stems.size(); ++k) {
      blocks[k].read(*stems[k], count, kStemEnded);
      whole = whole && blocks[k].count == count;
    }
    if (source_pcm) {
      pcm_block.read(*source_pcm, count, kPcmEnded);
      whole = whole && pcm_block.count == count;
    }
    // The outputs of the whole block first, one loop per form.
    float* out = block.data();
    if (solo_index) scale_block(blocks[*solo_index].samples.data(), gains[*solo_index], count, out);
    else if (source_pcm) pcm_block_mix(pcm_block.samples.data(), blocks[0].samples.data(), gains[0] - 1.0f, count, out);
    else
      stems_block_mix(blocks[0].samples.data(), blocks[1].samples.data(), blocks[2].samples.data(),
                      blocks[3].samples.data(), gains, count, out);
    const float limit = identity ? std::numeric_limits<float>::max() : 1.0f;
    // Every read sample takes part in an output with a positive factor (or, for the
    // source PCM's footsteps term, one of 0 that makes NaN of a non-finite sample),
    // so outputs all within the limit mean no stem sample was missing or not finite:
    // nothing in the block can fail. Only the stems the form leaves out are checked
    // on their own.
    bool clean = whole && all_within(block.data(), count, limit) && !cancel_requested(cancel);
    for (std::size_t k = 0; clean && k < stems.size(); ++k)
      if (!(solo_index ? k == *solo_index : !source_pcm || k == 0)) clean = blocks[k].usable() == count;
    if (clean && source_pcm && solo_index) clean = pcm_block.usable() == count;
    if (clean) {
      if (auto written = (*writer)->append(std::span<const float>(block.data(), count)); !written)
        return std::unexpected(written.error());
      continue;
    }
    // Otherwise each position in order, as a sample-by-sample mix meets them: the
    // stems, then the source PCM, then the cancel flag, then the peak rule (a
    // non-finite output fails even an identity mix).
    std::size_t usable = count;
    for (const StemBlock& stem : blocks) usable = std::min(usable, stem.usable());
    if (source_pcm) usable = std::min(usable, pcm_block.usable());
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
