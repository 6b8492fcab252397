#include "tuning/intel_vav_game_session/benefit_verdict.h"

#include <array>
#include <cmath>

namespace kova::tuning::vav {
namespace {

constexpr const char* kBenefitDetail =
    "两次 B 相对相邻 A 的 p99 帧时间均改善超过 A/A 噪声两倍加 0.25 ms，且帧中位数、p99.9、温度与"
    "功耗残差未越过预注册保护带；可进入独立长时稳定性验收";
constexpr const char* kNoBenefitDetail =
    "B 未同时满足两次可重复的 p99 帧时间改善及帧时间、温度、功耗保护带；保持原始 Vav2，不作最佳参数结论";

bool positive_finite(double value) { return std::isfinite(value) && value > 0; }

bool judgeable(const GameRoundCapture& c) {
  return std::isfinite(c.effective_clock_mhz) && std::isfinite(c.temperature_p95_c) &&
         std::isfinite(c.power_residual_w) && positive_finite(c.frame.median_frame_ms) &&
         positive_finite(c.frame.p99_frame_ms) && positive_finite(c.frame.p999_frame_ms) &&
         c.frame_samples >= kMinimumRoundFrames;
}

using Metric = double (*)(const GameRoundCapture&);

// One metric across the six rounds: its A/A noise and each B round's deviation from
// the mean of its neighbours.
struct MetricDeviation {
  double noise;
  std::array<double, 2> deviations;
};

MetricDeviation deviation_of(std::span<const GameRoundRecord> rounds, Metric metric) {
  const auto x = [&](std::size_t i) { return metric(rounds[i].capture); };
  const auto beside = [&](std::size_t b) { return x(b) + (x(b - 1) + x(b + 1)) * (-0.5); };
  return {std::fabs(x(1) - x(0)), {beside(2), beside(4)}};
}

// Both B rounds at most `margin` above their neighbours' mean, beyond twice the noise.
bool within_band(std::span<const GameRoundRecord> rounds, Metric metric, double margin) {
  const MetricDeviation m = deviation_of(rounds, metric);
  const double band = 2 * m.noise + margin;
  return m.deviations[0] <= band && m.deviations[1] <= band;
}

}  // namespace

VavGameBenefitVerdict decide_vav_game_benefit(std::span<const GameRoundRecord> rounds) {
  bool valid = rounds.size() == kGameRoundTotal;
  for (const GameRoundRecord& round : rounds) valid = valid && judgeable(round.capture);
  if (!valid) {
    return {kInconclusive, "收益验证需要完整的 A-A-B-A-B-A 六次有效游戏样本，每次至少 " +
                               std::to_string(kMinimumRoundFrames) + " 帧"};
  }
  const MetricDeviation p99 =
      deviation_of(rounds, [](const GameRoundCapture& c) { return c.frame.p99_frame_ms; });
  const double limit = -(2 * p99.noise + 0.25);
  const bool faster = p99.deviations[0] < limit && p99.deviations[1] < limit;
  const bool guarded =
      within_band(rounds, [](const GameRoundCapture& c) { return c.power_residual_w; }, 2.0) &&
      within_band(rounds, [](const GameRoundCapture& c) { return c.temperature_p95_c; }, 1.0) &&
      within_band(rounds, [](const GameRoundCapture& c) { return c.frame.p999_frame_ms; }, 0.5) &&
      within_band(rounds, [](const GameRoundCapture& c) { return c.frame.median_frame_ms; }, 0.2);
  if (faster && guarded) return {kCandidateBenefit, kBenefitDetail};
  return {kNoMaterialBenefit, kNoBenefitDetail};
}

}  // namespace kova::tuning::vav
