/*
 * Loads, checks and stores the memory policy as a JSON document in the application data folder.
 * Loading goes from a presence check through UTF-8 and JSON decoding to the schema check, and each
 * stage has its own error. Saving a request passes the range checks first, then builds a fresh
 * record and hands it to the atomic writer. Both directions force the mode to strong, so a stored
 * document with another mode does not change what callers see.
 */
#include "games/memory/memory_settings.h"

#include <cmath>

#include "core/text.h"
#include "games/games_context.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/json_document.h"
#include "storage/presence.h"

namespace kova::games::memory {
namespace {

// Resolved anew on each call, so a data folder that cannot be determined fails a load or a save
// before any file is touched.
Result<std::string> settings_path(GamesContext& context) {
  auto folder = storage::app_data_dir(context.platform.environment);
  if (!folder) return std::unexpected(folder.error());
  return platform::paths::join(*folder, kMemorySettingsFile);
}

// Both ends are included: for 5 to 80, the values 5 and 80 pass while 4 and 81 fail. Narrower
// unsigned arguments widen without loss.
bool within(std::uint64_t value, std::uint64_t low, std::uint64_t high) { return value >= low && value <= high; }

// The first value outside its range, in the order the user reads them.
std::optional<const char*> first_out_of_range(const MemorySettingsRequest& r) {
  if (!within(r.auto_cleanup_threshold_percent, 5, 80)) return "自动清理可用内存阈值必须在 5% 到 80% 之间";
  if (!within(r.auto_cleanup_commit_threshold_percent, 50, 99)) return "自动清理 Commit 阈值必须在 50% 到 99% 之间";
  if (!within(r.auto_cleanup_interval_seconds, 10, 600)) return "自动清理检查间隔必须在 10 到 600 秒之间";
  if (!within(r.auto_cleanup_cooldown_seconds, 30, 1800)) return "自动清理冷却时间必须在 30 到 1800 秒之间";
  if (!within(r.auto_cleanup_min_game_uptime_seconds, 10, 600))
    return "自动清理游戏稳定运行时间必须在 10 到 600 秒之间";
  // Written so that a value that is not a number fails too.
  const double queue = r.auto_cleanup_max_disk_queue_length;
  // Infinity is refused as well, by the upper bound.
  if (!(queue >= 0.5 && queue <= 20.0)) return "自动清理磁盘队列保护阈值必须在 0.5 到 20.0 之间";
  if (!within(r.auto_cleanup_max_page_faults_per_second, 100, 100000))
    return "自动清理缺页速率保护阈值必须在 100 到 100000 之间";
  // The limits are binary units: 8388608 is 8 × 1024 × 1024 and 1073741824 is 1024 × 1024 × 1024.
  // The default of 134217728, which is 128 × 1024 × 1024, lies between them.
  if (!within(r.auto_cleanup_max_disk_write_bytes_per_second, 8388608, 1073741824))
    return "自动清理磁盘写入保护阈值必须在 8 MB/s 到 1 GB/s 之间";
  return std::nullopt;
}

}  // namespace

Result<MemoryOptimizationSettings> load_memory_settings(GamesContext& context) {
  auto path = settings_path(context);
  if (!path) return std::unexpected(path.error());
  auto& files = context.platform.files;
  // Only settings that are not there read as the defaults: the defaults read in place
  // of unreadable ones would lower what the user turned off.
  auto present = storage::entry_present(files, *path);
  // A failed presence check is an error of its own and must not be taken for absence.
  if (!present) return fail("读取内存策略失败: " + platform::os_error_text(present.error()));
  if (!*present) {
    MemoryOptimizationSettings defaults;
    defaults.saved_at_unix_ms = context.platform.clock.unix_ms_or_zero();
    return defaults;
  }
  auto text = files.read_file(*path);
  // A document that disappears between the presence check and this read gives an error, not the
  // defaults.
  if (!text) return fail("读取内存策略失败: " + platform::os_error_text(text.error()));
  if (!text::is_valid_utf8(*text)) return fail("读取内存策略失败: stream did not contain valid UTF-8");
  auto settings = json::decode_text<MemoryOptimizationSettings>(*text);
  if (!settings) return fail("内存策略 JSON 无法解析: " + settings.error().message);
  // Checked after decoding, so text that does not decode reports a parse error whatever version it
  // names.
  if (settings->schema_version != 1)
    return fail("不支持的内存策略 schema_version " + std::to_string(settings->schema_version));
  settings->mode = MemoryMode::strong;
  return settings;
}

Result<MemoryOptimizationSettings> validate_memory_settings(GamesContext& context,
                                                            const MemorySettingsRequest& request) {
  // Runs before the record is built, so a refused request leaves the stored document as it was.
  if (auto refused = first_out_of_range(request)) return fail(*refused);
  MemoryOptimizationSettings settings;
  settings.schema_version = 1;
  settings.mode = MemoryMode::strong;
  settings.background_memory_priority_enabled = request.background_memory_priority_enabled;
  settings.auto_cleanup_enabled = request.auto_cleanup_enabled;
  settings.auto_cleanup_threshold_percent = request.auto_cleanup_threshold_percent;
  settings.auto_cleanup_commit_threshold_percent = request.auto_cleanup_commit_threshold_percent;
  settings.auto_cleanup_interval_seconds = request.auto_cleanup_interval_seconds;
  settings.auto_cleanup_cooldown_seconds = request.auto_cleanup_cooldown_seconds;
  settings.auto_cleanup_min_game_uptime_seconds = request.auto_cleanup_min_game_uptime_seconds;
  settings.auto_cleanup_max_disk_queue_length = request.auto_cleanup_max_disk_queue_length;
  settings.auto_cleanup_max_page_faults_per_second = request.auto_cleanup_max_page_faults_per_second;
  settings.auto_cleanup_max_disk_write_bytes_per_second = request.auto_cleanup_max_disk_write_bytes_per_second;
  settings.saved_at_unix_ms = context.platform.clock.unix_ms_or_zero();
  // The settings are answered only once they are written; a failed write returns its error
  // instead.
  if (auto saved = save_memory_settings(context, settings); !saved) return std::unexpected(saved.error());
  return settings;
}

Result<void> save_memory_settings(GamesContext& context, const MemoryOptimizationSettings& settings) {
  // The version is the only value checked here. Ranges are the job of validate_memory_settings, so
  // a caller that comes here directly must bring values already checked.
  if (settings.schema_version != 1) return fail("内存策略 schema_version 无效");
  auto path = settings_path(context);
  if (!path) return std::unexpected(path.error());
  // A copy, so that forcing the mode leaves the caller's record unchanged.
  MemoryOptimizationSettings written = settings;
  written.mode = MemoryMode::strong;
  return storage::write_json_atomic(context.writer, *path, written);
}

}  // namespace kova::games::memory
