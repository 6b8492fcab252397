#include "tweaks/measured/timer_config.h"

#include <cmath>
#include <limits>

#include "storage/data_folder.h"
#include "storage/presence.h"

namespace kova::tweaks {

Result<StoredTimerConfig> load_timer_config(TweakContext& context) {
  auto path = storage::data_file_path(context.platform.environment, kTimerConfigFile);
  if (!path) return fail(path.error());
  auto present = storage::entry_present(context.platform.files, *path);
  if (!present) return fail("读取计时器配置失败: " + platform::os_error_text(present.error()));
  if (!*present) return StoredTimerConfig{};
  auto text = context.platform.files.read_file(*path);
  if (!text) return fail("读取计时器配置失败: " + platform::os_error_text(text.error()));
  auto config = json::decode_text<StoredTimerConfig>(*text);
  if (!config) return fail("解析计时器配置失败: " + config.error().message);
  if (config->schema_version != 1)
    return fail("不支持的计时器配置 schema_version " + std::to_string(config->schema_version));
  return std::move(*config);
}

Result<StoredTimerConfig> save_timer_config(TweakContext& context, StoredTimerConfig config) {
  config.schema_version = 1;
  if (config.revision != std::numeric_limits<std::uint64_t>::max()) ++config.revision;
  config.saved_at_unix_ms =
      context.platform.clock.precise_filetime() >= platform::kFiletimeUnixEpoch ? context.platform.clock.unix_ms() : 0;
  auto path = storage::data_file_path(context.platform.environment, kTimerConfigFile);
  if (!path) return fail(path.error());
  if (auto written = context.writer.write_text(*path, json::to_pretty(config)); !written) return fail(written.error());
  return config;
}

std::optional<double> load_scanned_best_ms(TweakContext& context) {
  auto path = storage::data_file_path(context.platform.environment, kTimerScanFile);
  if (!path) return std::nullopt;
  auto text = context.platform.files.read_file(*path);
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value) return std::nullopt;
  const json::Value* best = value->find("best_ms");
  if (!best) return std::nullopt;
  return best->as_f64();
}

void save_timer_scan_result(TweakContext& context, double best_ms, double noise_floor_ms, bool statistically_unique) {
  // Without a data folder there is nowhere trustworthy to keep it: the summary is a
  // convenience, never worth a write into whatever folder the process started in.
  auto path = storage::data_file_path(context.platform.environment, kTimerScanFile);
  if (!path) return;
  auto finite_or_null = [](double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); };
  const json::Value summary = json::Value::map({{"best_ms", finite_or_null(best_ms)},
                                                {"noise_floor_ms", finite_or_null(noise_floor_ms)},
                                                {"saved_at", context.platform.clock.unix_ms()},
                                                {"statistically_unique", statistically_unique}});
  (void)context.writer.write_text(*path, json::write_pretty(summary));
}

std::optional<EffectiveTimerTarget> effective_timer_target(TweakContext& context, const StoredTimerConfig& config) {
  if (config.target_ms) return EffectiveTimerTarget{*config.target_ms, config.source};
  if (auto scanned = load_scanned_best_ms(context)) return EffectiveTimerTarget{*scanned, "scan"};
  return std::nullopt;
}

}  // namespace kova::tweaks
