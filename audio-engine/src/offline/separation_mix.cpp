#include "offline/separation_mix.h"

#include <array>
#include <cmath>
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
// Output samples gathered before each write (the writer buffers further).
constexpr std::size_t kWriteBlock = 4096;

bool gain_in(double db, double low, double high) { return std::isfinite(db) && db >= low && db <= high; }

float linear_gain(double db) { return std::pow(10.0f, static_cast<float>(db) / 20.0f); }

// One sample of one reader, with the texts of its kind of file.
EngineResult<float> next_sample(StemReader& reader, const char* ended, const char* not_finite) {
  float value = 0;
  switch (reader.next(value)) {
    case StemRead::end:
      return engine_fail("derived_read", ended);
    case StemRead::error:
      return engine_fail("derived_read", reader.error());
    case StemRead::sample:
      break;
  }
  if (!std::isfinite(value)) return engine_fail("derived_read", not_finite);
  return value;
}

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
  std::vector<float> block;
  block.reserve(kWriteBlock);
  for (std::uint64_t position = 0; position < samples; ++position) {
    if (cancel_requested(cancel)) return engine_fail("cancelled", kCancelled);
    std::array<float, 4> s{};
    for (std::size_t i = 0; i < stems.size(); ++i) {
      auto value = next_sample(*stems[i], kStemEnded, kStemNotFinite);
      if (!value) return std::unexpected(value.error());
      s[i] = *value;
    }
    float pcm = 0;
    if (source_pcm) {
      auto value = next_sample(*source_pcm, kPcmEnded, kPcmNotFinite);
      if (!value) return std::unexpected(value.error());
      pcm = *value;
    }
    float out = 0;
    if (solo_index) {
      out = s[*solo_index] * gains[*solo_index];
    } else if (source_pcm) {
      out = pcm + (gains[0] - 1.0f) * s[0];
    } else {
      out = gains[0] * s[0];
      out += gains[1] * s[1];
      out += gains[2] * s[2];
      out += gains[3] * s[3];
    }
    if (!std::isfinite(out) || (!identity && std::fabs(out) > 1.0f)) return engine_fail("mix_peak", kMixPeak);
    block.push_back(out);
    if (block.size() == kWriteBlock || position + 1 == samples) {
      if (auto written = (*writer)->append(block); !written) return std::unexpected(written.error());
      block.clear();
    }
  }
  return (*writer)->commit();
}

}  // namespace kova::audio
