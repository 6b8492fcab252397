#include "tuning/vav_rounds/sensor_baseline_run.h"

#include <limits>

namespace kova::tuning::vav {
namespace {

constexpr std::uint64_t kBaselineNsPerMs = 1'000'000;

std::optional<std::uint64_t> baseline_checked_sum(std::uint64_t a, std::uint64_t b) {
  if (a > std::numeric_limits<std::uint64_t>::max() - b) return std::nullopt;
  return a + b;
}

Result<> baseline_plan_in_bounds(const SensorBaselineConfig& config) {
  if (config.rounds < 3 || config.rounds > 5) return fail("传感器基线轮数必须位于 3..=5");
  if (config.duration_ms < 5000 || config.duration_ms > 60000)
    return fail("传感器基线单轮时长必须位于 5000..=60000 ms");
  if (config.interval_ms < 100 || config.interval_ms > 5000)
    return fail("传感器基线采样间隔必须位于 100..=5000 ms");
  return {};
}

}  // namespace

bool confirmation_round_fits(std::uint64_t now_ns, std::uint64_t duration_ms,
                             std::optional<std::uint64_t> deadline_ns) {
  if (!deadline_ns) return true;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (duration_ms > max / kBaselineNsPerMs) return false;
  const auto with_round = baseline_checked_sum(now_ns, duration_ms * kBaselineNsPerMs);
  if (!with_round) return false;
  const auto with_margin =
      baseline_checked_sum(*with_round, kConfirmationRoundMarginMs * kBaselineNsPerMs);
  return with_margin && *with_margin < *deadline_ns;
}

Result<SensorBaselineReport> run_sensor_baseline(const SensorBaselineConfig& config,
                                                 const VavConfirmationPolicy* policy,
                                                 RoundSource& source, platform::Clock& clock) {
  if (auto bounds = baseline_plan_in_bounds(config); !bounds) return fail(bounds.error());
  SensorBaselineReport report;
  report.started_at_unix_ms = clock.unix_ms_or_zero();
  report.config = config;
  auto warmup = source.warm_up(config);
  if (!warmup) return fail(warmup.error());
  report.warmup = *warmup;

  for (std::uint32_t index = 1; index <= config.rounds; ++index) {
    auto round = source.capture_round(index, config);
    if (!round) return fail(round.error());
    if (!*round) break;
    report.rounds.push_back(std::move(**round));
  }

  const bool all_captured = report.rounds.size() == config.rounds;
  if (all_captured && report.warmup.steady && policy && policy->predicate &&
      policy->predicate(report.rounds) &&
      confirmation_round_fits(clock.monotonic_ns(), config.duration_ms, policy->deadline_ns)) {
    auto round = source.capture_round(config.rounds + 1, config);
    if (!round) return fail(round.error());
    if (*round) {
      report.rounds.push_back(std::move(**round));
      report.config.rounds = config.rounds + 1;
    }
  }
  source.summarize(report);
  return report;
}

}  // namespace kova::tuning::vav
