#include "measure/timer/timer_precision_request.h"

#include "core/text.h"
#include "measure/sorted_json.h"
#include "measure/timer/ntdll_timer_library.h"
#include "measure/timer/scan_probe.h"
#include "measure/timer/sleep_sampling.h"
#include "measure/timer/timer_units.h"
#include "measure/timer_experiment.h"
#include "tweaks/elevation.h"
#include "tweaks/measured/timer_config.h"
#include "tweaks/measured/timer_precision.h"

namespace kova::json {
namespace {

struct ScanKeys {
  std::optional<std::uint64_t> samples;
  static auto json_record() {
    return record<ScanKeys>("ScanKeys", optional_field("samples", &ScanKeys::samples));
  }
};
struct SaveConfigKeys {
  double target_ms = 0;
  static auto json_record() {
    return record<SaveConfigKeys>("SaveConfigKeys", field("target_ms", &SaveConfigKeys::target_ms));
  }
};
struct ExperimentKeys {
  std::uint8_t rounds = 0;
  static auto json_record() {
    return record<ExperimentKeys>("ExperimentKeys", field("rounds", &ExperimentKeys::rounds));
  }
};

}  // namespace

Decoded<measure::TimerPrecisionRequest> Codec<measure::TimerPrecisionRequest>::decode(
    const Value& v) {
  if (!v.is_object())
    return std::unexpected(invalid_type(v, "internally tagged enum TimerPrecisionRequest"));
  const Value* tag = v.find("action");
  if (!tag) return std::unexpected(DecodeError{"missing field `action`", point_after(v)});
  auto action = decode_as<measure::TimerAction>(*tag);
  if (!action) return std::unexpected(action.error());
  measure::TimerPrecisionRequest out;
  out.action = *action;
  switch (out.action) {
    case measure::TimerAction::scan: {
      auto keys = decode_as<ScanKeys>(v);
      if (!keys) return std::unexpected(keys.error());
      out.samples = keys->samples;
      break;
    }
    case measure::TimerAction::save_config: {
      auto keys = decode_as<SaveConfigKeys>(v);
      if (!keys) return std::unexpected(keys.error());
      out.target_ms = keys->target_ms;
      break;
    }
    case measure::TimerAction::experiment: {
      auto keys = decode_as<ExperimentKeys>(v);
      if (!keys) return std::unexpected(keys.error());
      out.rounds = keys->rounds;
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace kova::json

namespace kova::measure {
namespace {

constexpr const char* kSleepBaselineNote =
    "未改变任何设置。该值是 Sleep(1) 实际耗时减 1ms 的超时中位数；接近 0 可能表示已有高精度请求。";

Result<json::Value> timer_snapshot(platform::Platform& platform) {
  auto library = NtdllTimerLibrary::load(platform);
  if (!library) return fail("无法加载 ntdll");
  // Reported as it happened: a refused opt-out means a background request may be ignored.
  const bool keepalive =
      platform.priorities
          .set_current_power_throttling({platform::kPowerThrottlingCurrentVersion,
                                         platform::kPowerThrottlingIgnoreTimerResolution, 0})
          .has_value();
  TimerFunctions& timer = library->functions();
  const auto query = timer.ntdll.query_timer_resolution(timer.query);
  if (!platform::ntstatus::succeeded(query.status))
    return fail("NtQueryTimerResolution: " + text::hex32(query.status));
  return json::Value::map({{"current_ms", units_to_ms(query.current)},
                           {"max_ms", units_to_ms(std::max(query.maximum, query.minimum))},
                           {"min_ms", units_to_ms(std::min(query.maximum, query.minimum))},
                           {"throttle_keepalive_applied", keepalive}});
}

Result<json::Value> sleep_baseline(platform::Platform& platform) {
  auto stats = measure_sleep_statistics(platform.timing, kSleepBaselineSamples);
  if (!stats) return std::unexpected(stats.error());
  return json::Value::map({{"max_delta_ms", stats->max},
                           {"median_delta_ms", stats->median},
                           {"note", kSleepBaselineNote},
                           {"sample_count", kSleepBaselineSamples},
                           {"stdev_ms", stats->stdev}});
}

Result<json::Value> config_view(Result<tweaks::TimerPrecisionState> state) {
  if (!state) return std::unexpected(state.error());
  return tweaks::serialize_timer_config_view(*state);
}

Result<json::Value> scan(tweaks::TweakContext& context, TimerScans& scans, std::uint64_t budget,
                         std::stop_token ending) {
  auto result = run_timer_scan_probe_process(context, scans, budget, std::move(ending));
  if (!result) return std::unexpected(result.error());
  tweaks::save_timer_scan_result(context, result->best_ms, result->noise_floor_ms,
                                 result->statistically_unique);
  return with_sorted_keys(json::encode(*result));
}

Result<json::Value> experiment(tweaks::TweakContext& context, std::uint8_t rounds) {
  auto state = tweaks::read_timer_precision_state(context);
  if (!state) return std::unexpected(state.error());
  if (!state->target_ms) return fail("请先扫描或在齿轮设置中输入计时器参数");
  auto result = run_timer_experiment(context, *state->target_ms, rounds);
  if (!result) return std::unexpected(result.error());
  return with_sorted_keys(json::encode(*result));
}

}  // namespace

Result<json::Value> handle_timer_precision_request(tweaks::TweakContext& context, TimerScans& scans,
                                                   const TimerPrecisionRequest& request,
                                                   bool game_running, std::stop_token ending) {
  platform::Platform& platform = context.platform;
  switch (request.action) {
    case TimerAction::snapshot:
      return timer_snapshot(platform);
    case TimerAction::sleep_baseline:
      return sleep_baseline(platform);
    case TimerAction::config:
      return config_view(tweaks::read_timer_precision_state(context));
    case TimerAction::scan:
      if (game_running) return fail("游戏会话运行中不能扫描计时器参数，请退出游戏后在空闲桌面测试");
      if (auto admin = tweaks::check_admin_rights(platform.security); !admin)
        return std::unexpected(admin.error());
      return scan(context, scans, request.samples.value_or(kDefaultScanBudget), std::move(ending));
    case TimerAction::save_config:
      if (auto admin = tweaks::check_admin_rights(platform.security); !admin)
        return std::unexpected(admin.error());
      return config_view(tweaks::save_timer_precision_config(context, request.target_ms));
    case TimerAction::experiment:
      if (game_running) return fail("游戏会话运行中不能测试计时器前后差异，请退出游戏后测试");
      if (auto admin = tweaks::check_admin_rights(platform.security); !admin)
        return std::unexpected(admin.error());
      return experiment(context, request.rounds);
  }
  return fail("计时器任务失败: unknown action");
}

json::Value timer_scan_status(const TimerScans& scans) { return with_sorted_keys(json::encode(scans.status())); }

}  // namespace kova::measure
