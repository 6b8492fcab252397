/*
 * Writes, loads and clears the small JSON record that marks a started route. The exact bytes tie
 * the three steps together: writing returns them, loading hands them back in MarkerPresent, and
 * clearing deletes the file only if it still holds them. Loading folds its failures into a state
 * value, whereas writing and clearing return errors. A missing file counts as absent when loading
 * and as success when clearing.
 */
#include "route/route_recovery.h"

#include "documents/document_io.h"
#include "engine/engine_clock.h"
#include "engine/owned_paths.h"
#include "json/error.h"
#include "json/json.h"
#include "json/record.h"

namespace kova::json {

template <>
struct Record<audio::RecoveryMarker> {
  static auto layout() {
    using M = audio::RecoveryMarker;
    // Encoding and decoding share this layout, so a changed field name also affects marker files
    // already on disk.
    return strict_record<M>("RecoveryMarker", field("schema_version", &M::schema_version),
                            field("started_at_unix_ms", &M::started_at_unix_ms));
  }
};

}  // namespace kova::json

namespace kova::audio {
namespace {

constexpr const char* kNotFileText = "恢复记录不是普通文件";

// IsReparseTagNameSurrogate: symbolic links and junctions name another entry.
bool names_another_entry(const platform::FileAttributes& a) {
  // A reparse point whose tag lacks this bit does not stand for another name and still counts as a
  // plain file.
  return a.is_reparse_point() && (a.reparse_tag & 0x20000000u) != 0;
}

bool is_plain_entry(const platform::FileAttributes& a) { return !a.is_directory() && !names_another_entry(a); }

}  // namespace

Result<RecoveryMarker> parse_recovery_marker(std::string_view bytes) { return json::decode_text<RecoveryMarker>(bytes); }

EngineError recovery_marker_error(const Error& error) {
  return EngineError{"恢复记录无法验证；未清理：" + json::error_into_message(error), "recovery_marker_unreadable"};
}

EngineResult<std::string> write_route_recovery_marker(platform::FileSystem& files, platform::Random& random,
                                                      platform::Processes& processes, platform::Clock& clock, const CheckedPath& folder) {
  auto path = join_safe_entry(files, folder, kRouteRecoveryFileName);
  if (!path) return std::unexpected(path.error());
  const RecoveryMarker marker{1, now_unix_ms(clock).value_or(0)};
  std::string bytes = json::write_compact(json::encode(marker));
  if (auto written = write_document_atomic(files, random, processes, path->text(), bytes); !written)
    return std::unexpected(written.error());
  return bytes;
}

RecoveryMarkerState load_route_recovery_marker(platform::FileSystem& files, const std::optional<CheckedPath>& folder) {
  if (!folder) return MarkerAbsent{};
  auto path = join_safe_entry(files, *folder, kRouteRecoveryFileName);
  if (!path) return MarkerUnreadable{engine_error_detail(path.error())};
  auto attributes = owned_path_attributes(files, *path);
  if (!attributes) {
    // Only a definite not-found means absent. Another failure, such as denied access, becomes
    // unreadable, so that a marker that may exist is not reported as missing.
    if (platform::is_not_found(attributes.error())) return MarkerAbsent{};
    return MarkerUnreadable{platform::os_error_text(attributes.error())};
  }
  // Checked before the read, so that a directory or link found under this name is refused without
  // reading its content.
  if (!is_plain_entry(*attributes)) return MarkerUnreadable{kNotFileText};
  auto bytes = read_document_bounded(files, path->text());
  if (!bytes) return MarkerUnreadable{engine_error_detail(bytes.error())};
  auto marker = parse_recovery_marker(*bytes);
  if (!marker) return MarkerUnreadable{json::error_into_message(marker.error())};
  if (marker->schema_version != 1) return MarkerUnreadable{"恢复记录版本不受支持"};
  // The raw bytes are returned, not the parsed values, because clearing compares byte for byte: a
  // file with the same values but other spacing would not match.
  return MarkerPresent{std::move(*bytes)};
}

EngineResult<void> clear_route_recovery_marker(platform::FileSystem& files, const CheckedPath& folder,
                                               const std::string& expected) {
  auto path = join_safe_entry(files, folder, kRouteRecoveryFileName);
  if (!path) return std::unexpected(path.error());
  // Looked at, read, removed and looked at again by name in the one folder held.
  auto held = OwnedFolder::hold(files, folder);
  if (!held) {
    // No folder means no marker, which is already the wanted end state.
    if (platform::is_not_found(held.error())) return {};
    return engine_fail(engine_error_from_io(held.error()));
  }
  auto attributes = held->attributes(kRouteRecoveryFileName);
  if (!attributes) {
    if (platform::is_not_found(attributes.error())) return {};
    return engine_fail(engine_error_from_io(attributes.error()));
  }
  if (!is_plain_entry(*attributes))
    return engine_fail("recovery_marker_not_file", "恢复记录不是普通文件；为避免删除非工具文件，未清理");
  auto bytes = read_document_in(files, *held, kRouteRecoveryFileName);
  if (!bytes) return std::unexpected(bytes.error());
  // Compared before parsing, so an edited file is reported as changed even if it is no longer
  // valid JSON. Past this point the bytes equal expected, so the two checks below fail only if
  // expected itself was no valid version 1 marker.
  if (*bytes != expected)
    return engine_fail("recovery_marker_external_change", "恢复记录在本次运行期间发生外部修改；为保护外部数据，未清理");
  auto marker = parse_recovery_marker(*bytes);
  if (!marker) return engine_fail(recovery_marker_error(marker.error()));
  if (marker->schema_version != 1) return engine_fail("recovery_marker_version", "恢复记录版本不受支持；未清理");
  if (auto deleted = held->remove(kRouteRecoveryFileName); !deleted)
    return engine_fail(engine_error_from_io(deleted.error()));
  // Whatever still answers under the name was not removed; a query that fails for
  // another reason than "not found" cannot tell, and says so.
  auto still = held->attributes(kRouteRecoveryFileName);
  if (still) return engine_fail("recovery_marker_remove_failed", "恢复记录删除后仍存在，拒绝继续");
  if (!platform::is_not_found(still.error())) return engine_fail(engine_error_from_io(still.error()));
  // Reached only when the second query answered not found.
  return {};
}

}  // namespace kova::audio
