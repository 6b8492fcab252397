#pragma once
// The memory optimizer's one policy document, "memory-optimization.json": its
// defaults, its strict reading and the validating save. No copy lives in memory:
// every use reads the document again, so a save takes effect at the next read.
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "json/enumeration.h"
#include "json/record.h"

namespace kova::games {
struct GamesContext;
}

namespace kova::games::memory {

// Read, validated and saved settings always carry `strong`.
enum class MemoryMode { balanced, strong, expert_manual };

}  // namespace kova::games::memory

template <>
struct kova::json::Enum<kova::games::memory::MemoryMode> {
  using M = kova::games::memory::MemoryMode;
  static constexpr std::pair<std::string_view, M> variants[] = {
      {"balanced", M::balanced}, {"strong", M::strong}, {"expert_manual", M::expert_manual}};
};

namespace kova::games::memory {

inline constexpr std::string_view kMemorySettingsFile = "memory-optimization.json";

// The member initialisers are the values without a document.
struct MemoryOptimizationSettings {
  std::uint32_t schema_version = 1;
  MemoryMode mode = MemoryMode::strong;
  bool background_memory_priority_enabled = true;
  bool auto_cleanup_enabled = false;
  std::uint8_t auto_cleanup_threshold_percent = 18;
  std::uint8_t auto_cleanup_commit_threshold_percent = 85;
  std::uint64_t auto_cleanup_interval_seconds = 30;
  std::uint64_t auto_cleanup_cooldown_seconds = 180;
  std::uint64_t auto_cleanup_min_game_uptime_seconds = 45;
  double auto_cleanup_max_disk_queue_length = 2.0;
  std::uint64_t auto_cleanup_max_page_faults_per_second = 5000;
  std::uint64_t auto_cleanup_max_disk_write_bytes_per_second = 134217728;
  std::uint64_t saved_at_unix_ms = 0;

  bool operator==(const MemoryOptimizationSettings&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = MemoryOptimizationSettings;
    const S d{};
    return record<S>(
        "MemoryOptimizationSettings", field("schema_version", &S::schema_version), field("mode", &S::mode),
        field("background_memory_priority_enabled", &S::background_memory_priority_enabled),
        field_or("auto_cleanup_enabled", &S::auto_cleanup_enabled, d.auto_cleanup_enabled),
        field_or("auto_cleanup_threshold_percent", &S::auto_cleanup_threshold_percent,
                 d.auto_cleanup_threshold_percent),
        field_or("auto_cleanup_commit_threshold_percent", &S::auto_cleanup_commit_threshold_percent,
                 d.auto_cleanup_commit_threshold_percent),
        field_or("auto_cleanup_interval_seconds", &S::auto_cleanup_interval_seconds, d.auto_cleanup_interval_seconds),
        field_or("auto_cleanup_cooldown_seconds", &S::auto_cleanup_cooldown_seconds, d.auto_cleanup_cooldown_seconds),
        field_or("auto_cleanup_min_game_uptime_seconds", &S::auto_cleanup_min_game_uptime_seconds,
                 d.auto_cleanup_min_game_uptime_seconds),
        field_or("auto_cleanup_max_disk_queue_length", &S::auto_cleanup_max_disk_queue_length,
                 d.auto_cleanup_max_disk_queue_length),
        field_or("auto_cleanup_max_page_faults_per_second", &S::auto_cleanup_max_page_faults_per_second,
                 d.auto_cleanup_max_page_faults_per_second),
        field_or("auto_cleanup_max_disk_write_bytes_per_second", &S::auto_cleanup_max_disk_write_bytes_per_second,
                 d.auto_cleanup_max_disk_write_bytes_per_second),
        field("saved_at_unix_ms", &S::saved_at_unix_ms));
  }
};

// The eleven values a save is asked for, in the command's order.
struct MemorySettingsRequest {
  MemoryMode mode = MemoryMode::strong;
  bool background_memory_priority_enabled = true;
  bool auto_cleanup_enabled = false;
  std::uint8_t auto_cleanup_threshold_percent = 18;
  std::uint8_t auto_cleanup_commit_threshold_percent = 85;
  std::uint64_t auto_cleanup_interval_seconds = 30;
  std::uint64_t auto_cleanup_cooldown_seconds = 180;
  std::uint64_t auto_cleanup_min_game_uptime_seconds = 45;
  double auto_cleanup_max_disk_queue_length = 2.0;
  std::uint64_t auto_cleanup_max_page_faults_per_second = 5000;
  std::uint64_t auto_cleanup_max_disk_write_bytes_per_second = 134217728;
};

// The document, or the defaults stamped with the time of this read when there is
// none (nothing is written then). Values out of the save ranges are returned as
// they are; the mode always reads as `strong`.
Result<MemoryOptimizationSettings> load_memory_settings(GamesContext& context);
// Checks the eight numbers in order (the first failure answers and nothing is
// written), then saves the values stamped now and answers what was saved. Nothing
// of the previous document survives.
Result<MemoryOptimizationSettings> validate_memory_settings(GamesContext& context,
                                                            const MemorySettingsRequest& request);
// Writes the whole document atomically; a record of another schema is refused.
Result<void> save_memory_settings(GamesContext& context, const MemoryOptimizationSettings& settings);

}  // namespace kova::games::memory
