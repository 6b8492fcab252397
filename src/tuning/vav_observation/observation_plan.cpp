#include "tuning/vav_observation/observation_plan.h"

namespace kova::tuning::vav {
namespace {

constexpr std::uint32_t kShortestRoundSeconds = 10;

}  // namespace

Vav2ObservationPlan plan_vav2_observation(const power_limit::PackagePowerLimitReadback& readback) {
  Vav2ObservationPlan plan;
  plan.vav2_encoded = readback.vav2_encoded;
  plan.vav2_seconds = readback.vav2_seconds;
  if (readback.vav2_window_state != kObservationState) {
    plan.state = "unavailable";
    plan.detail = "固件未提供独立 Vav2 时间窗口，无法生成观测计划";
    return plan;
  }
  plan.state = kObservationState;
  plan.observation_seconds = readback.vav2_observation_seconds <= kShortestRoundSeconds
                                 ? kShortestRoundSeconds
                                 : readback.vav2_observation_seconds;
  const std::uint32_t slots = plan.observation_seconds * 1000 / kObservationIntervalMs;
  plan.minimum_samples = slots == 0 ? 0 : slots - 1;
  plan.detail = "Vav2 仅可用于只读观测计划；尚未通过独立跨轮质量门，候选准入保持关闭";
  return plan;
}

}  // namespace kova::tuning::vav
