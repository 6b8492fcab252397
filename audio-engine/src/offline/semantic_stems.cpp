// The worker's four stems checked against the decoded source, streamed one sample
// at a time so a 120 s source at 96 kHz never needs the stems in memory.
#include <array>
#include <cmath>
#include <memory>

#include "offline/semantic_job.h"
#include "offline/stem_reader.h"

namespace kova::audio {
namespace {

constexpr std::array<std::string_view, 4> kModelStemFiles = {"footsteps.wav", "gunfire.wav", "ambient.wav",
                                                        "residual.wav"};
constexpr double kRebuildTolerance = 0.00001;
constexpr std::size_t kCancelEvery = 4096;

}  // namespace

// Success carries no data, only the verdict that the stems match the source in format and length
// and add up to it at every interleaved sample.
EngineResult<void> read_model_stems(platform::FileSystem& files, const CheckedPath& job_folder,
                                    std::uint32_t channels, std::uint32_t sample_rate,
                                    const std::vector<float>& source, const std::atomic<bool>& cancel) {
  std::array<std::unique_ptr<StemReader>, 4> stems;
  for (std::size_t i = 0; i < stems.size(); ++i) {
    auto opened = open_model_stem_reader(files, job_folder, kModelStemFiles[i]);
    if (!opened) return std::unexpected(opened.error());
    stems[i] = std::move(*opened);
  }
  // The source holds interleaved samples: 96000 of them in 2 channels are 48000 frames. Zero
  // channels gives 0 frames instead of a division by zero.
  const std::uint64_t frames = channels ? source.size() / channels : 0;
  for (const auto& stem : stems)
    if (!stem->holds(channels, sample_rate, frames)) return engine_fail("model_output", "模型声轨格式或长度不匹配");
  for (std::size_t at = 0; at < source.size(); ++at) {
    // Position 0 counts too, so a job already cancelled stops before the first sample is read.
    if (at % kCancelEvery == 0)
      if (auto stopped = semantic_cancelled(cancel); !stopped) return stopped;
    double sum = 0;
    for (const auto& stem : stems) {
      float sample = 0;
      switch (stem->next(sample)) {
        case StemRead::end:
          return engine_fail("model_output", "模型声轨提前结束");
        case StemRead::error:
          return engine_fail("model_output", stem->error());
        case StemRead::sample:
          break;
      }
      // This has to come before the sum: a NaN would make the tolerance comparison below false and
      // let the sample pass.
      if (!std::isfinite(sample)) return engine_fail("model_output", "模型声轨包含非有限值");
      sum += sample;
    }
    // Stems of 0.25, 0.125, 0 and 0.125 add up to 0.5; a source sample of 0.50002 is off by about
    // 0.00002 and fails.
    if (std::abs(sum - static_cast<double>(source[at])) > kRebuildTolerance)
      return engine_fail("model_output", "模型声轨加残余不能重建原混音");
  }
  return {};
}

}  // namespace kova::audio
