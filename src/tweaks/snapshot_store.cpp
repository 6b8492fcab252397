#include "tweaks/snapshot_store.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/uuid.h"
#include "tweaks/tweak_registry.h"

namespace kova::tweaks {
namespace {

// A snapshot id names one file in the folder and nothing else.
bool is_plain_file_name(const std::string& id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of("\\/:") == std::string::npos && id.find('\0') == std::string::npos;
}

std::string random_part(platform::Random& random) {
  std::string uuid = storage::new_uuid_v4(random);
  std::erase(uuid, '-');
  return uuid;
}

std::optional<Snapshot> parse_snapshot(std::string_view text) {
  auto decoded = json::decode_text<Snapshot>(text);
  if (!decoded) return std::nullopt;
  decoded->timestamp = normalise_timestamp(decoded->timestamp);
  return std::move(*decoded);
}

bool has_json_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "json";
}

}  // namespace

Result<std::string> snapshots_dir(TweakContext& context) {
  return storage::data_file_path(context.platform.environment, kSnapshotFolderName);
}

Result<std::string> create_tweak_snapshot(TweakContext& context, const std::string& tweak_id,
                                          const json::Value& original_value, SnapshotKind kind) {
  auto dir = snapshots_dir(context);
  if (!dir) return fail(dir.error());
  const std::uint64_t now_ms = context.platform.clock.precise_filetime() >= platform::kFiletimeUnixEpoch
                                   ? context.platform.clock.unix_ms()
                                   : 0;
  Snapshot snapshot;
  snapshot.app_version = context.app_version;
  snapshot.kind = kind;
  snapshot.timestamp = now_ms / 1000;
  snapshot.id = tweak_id + "_" + std::to_string(snapshot.timestamp) + "_" + random_part(context.platform.random);
  snapshot.tweak_id = tweak_id;
  snapshot.original_value = original_value;
  const std::string path = platform::paths::join(*dir, snapshot.id + ".json");
  if (auto written = context.writer.write_text(path, json::to_pretty(snapshot)); !written) return fail(written.error());
  return snapshot.id;
}

std::vector<Snapshot> list_tweak_snapshots(TweakContext& context) {
  std::vector<Snapshot> out;
  auto dir = snapshots_dir(context);
  if (!dir) return out;
  auto entries = context.platform.directories.list(*dir);
  if (!entries) return out;
  for (const auto& entry : *entries) {
    if (entry.is_directory || !has_json_extension(entry.name)) continue;
    auto text = context.platform.files.read_file(platform::paths::join(*dir, entry.name));
    if (!text) continue;
    if (auto snapshot = parse_snapshot(*text)) out.push_back(std::move(*snapshot));
  }
  std::stable_sort(out.begin(), out.end(), [](const Snapshot& a, const Snapshot& b) { return a.timestamp > b.timestamp; });
  return out;
}

Result<Snapshot> load_tweak_snapshot(TweakContext& context, const std::string& snapshot_id) {
  const std::string missing = "快照不存在: " + text::excerpt(snapshot_id);
  if (!is_plain_file_name(snapshot_id)) return fail(missing);
  auto dir = snapshots_dir(context);
  if (!dir) return fail(missing);
  auto text = context.platform.files.read_file(platform::paths::join(*dir, snapshot_id + ".json"));
  if (!text) return fail(missing);
  auto decoded = json::decode_text<Snapshot>(*text);
  if (!decoded) return fail(decoded.error());
  decoded->timestamp = normalise_timestamp(decoded->timestamp);
  return std::move(*decoded);
}

Result<void> delete_tweak_snapshot(TweakContext& context, const std::string& snapshot_id) {
  if (!is_plain_file_name(snapshot_id)) return fail("快照不存在: " + text::excerpt(snapshot_id));
  auto dir = snapshots_dir(context);
  if (!dir) return fail(dir.error());
  auto deleted = context.platform.files.delete_file(platform::paths::join(*dir, snapshot_id + ".json"));
  if (!deleted) return fail(platform::os_error_text(deleted.error()));
  return {};
}

Result<void> prune_tweak_snapshots(TweakContext& context, const std::string& tweak_id) {
  std::string failures;
  for (const auto& snapshot : list_tweak_snapshots(context)) {
    if (snapshot.tweak_id != tweak_id || snapshot.kind != SnapshotKind::ApplyOriginal) continue;
    if (auto deleted = delete_tweak_snapshot(context, snapshot.id); !deleted) {
      if (!failures.empty()) failures += "; ";
      failures += deleted.error().message;
    }
  }
  if (!failures.empty()) return fail(failures);
  return {};
}

std::optional<Snapshot> find_newest_restorable_snapshot(const std::vector<Snapshot>& snapshots, Tweak& tweak) {
  for (const auto& snapshot : snapshots) {
    if (snapshot.tweak_id != tweak.definition().id || snapshot.kind != SnapshotKind::ApplyOriginal) continue;
    if (tweak.validate_snapshot(snapshot.original_value)) return snapshot;
  }
  return std::nullopt;
}

std::vector<SnapshotListEntry> tweak_snapshots_collect(TweakContext& context, const std::vector<Snapshot>& snapshots) {
  std::vector<SnapshotListEntry> out;
  const TweakRegistry registry = build_tweak_registry(context);
  for (const auto& snapshot : snapshots) {
    std::optional<std::string> error;
    if (Tweak* tweak = find_registered_tweak(registry, snapshot.tweak_id)) {
      if (auto valid = tweak->validate_snapshot(snapshot.original_value); !valid) error = valid.error().message;
    } else {
      error = "找不到 tweak 实现: " + snapshot.tweak_id;
    }
    if (error && snapshot.schema_version < kSnapshotSchemaVersion && !is_service_tweak_id(snapshot.tweak_id)) {
      auto deleted = delete_tweak_snapshot(context, snapshot.id);
      if (deleted) continue;
      error = "旧版无效快照清理失败: " + deleted.error().message;
    }
    out.push_back({snapshot.schema_version, snapshot.app_version, snapshot.kind, snapshot.id, snapshot.tweak_id,
                   snapshot.timestamp, snapshot.original_value, !error.has_value(), error});
  }
  return out;
}

}  // namespace kova::tweaks
