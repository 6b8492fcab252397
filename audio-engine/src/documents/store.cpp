#include "documents/store.h"

#include <algorithm>

#include "documents/document_io.h"
#include "documents/document_validation.h"
#include "engine/engine_clock.h"
#include "engine/owned_paths.h"
#include "platform/win_path.h"
#include "storage/uuid.h"

namespace kova::audio {
namespace {

constexpr std::string_view kPresetsFolder = "presets";
constexpr std::string_view kLockFile = ".store-lock";
constexpr const char* kPresetConflict = "预设已被修改；重新读取后再确认保存";

bool is_readback_failure(const EngineError& error) {
  return error.code == "readback_failed" || error.code == "readback_mismatch";
}

// The name's extension ("json" of "a.json"), empty without one. A leading dot starts
// the name, not an extension: ".json" names no document, as the imports scan reads it.
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

}  // namespace

EngineResult<Store> Store::open(StorePlatform platform, std::string root) {
  auto checked = check_safe_path(platform.files, std::move(root));
  if (!checked) return std::unexpected(checked.error());
  return Store(platform, std::move(*checked));
}

EngineResult<CheckedPath> Store::entry(std::string_view name) {
  return join_safe_entry(platform_.files, root_, name);
}

EngineResult<StoreLock> Store::lock_store() {
  auto root = check_safe_path(platform_.files, root_.text());
  if (!root) return std::unexpected(root.error());
  if (auto made = create_folder_chain(platform_.files, *root); !made)
    return std::unexpected(made.error());
  auto path = join_safe_entry(platform_.files, *root, kLockFile);
  if (!path) return std::unexpected(path.error());
  return take_lock_file(platform_.files, *path, "store_busy");
}

EngineResult<CheckedPath> Store::preset_document_path(const Uuid& id) {
  if (id.is_nil()) return engine_fail("invalid_identity", "UUID 为空");
  auto folder = entry(kPresetsFolder);
  if (!folder) return folder;
  return join_safe_entry(platform_.files, *folder, uuid_text(id) + ".json");
}

EngineResult<CheckedPath> Store::backup_path(const CheckedPath& document) {
  // "x.json" beside itself as "x.json.previous".
  const auto folder = platform::win_path::parent(document.text());
  const auto parsed = platform::win_path::parse(document.text());
  if (!folder || parsed.components.empty()) return engine_fail("unsafe_path", "没有父目录");
  return join_safe_entry(platform_.files, *folder,
                         std::string(parsed.components.back()) + ".previous");
}

EngineResult<std::optional<std::string>> Store::read_if_exists(const CheckedPath& document) {
  auto attributes = owned_path_attributes(platform_.files, document);
  if (!attributes) {
    if (platform::is_not_found(attributes.error())) return std::optional<std::string>();
    return engine_fail(engine_error_from_io(attributes.error()));
  }
  auto bytes = read_document_bounded(platform_.files, document.text());
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

void Store::remember(const CheckedPath& document, std::string bytes) {
  snapshots_.insert_or_assign(document.text(), std::move(bytes));
}

EngineResult<void> Store::check_read_snapshot(const CheckedPath& document,
                                              std::string_view on_disk) {
  const auto known = snapshots_.find(document.text());
  if (known == snapshots_.end())
    return engine_fail("read_required", "修改既有文档前必须读取它的完整快照");
  if (known->second != on_disk)
    return engine_fail("external_change", "磁盘文档与上次读取的完整快照不同，不覆盖外部修改");
  return {};
}

EngineResult<void> Store::refuse_after_failed_readback() const {
  if (recovery_required_)
    return engine_fail("recovery_required", "上次持久化回读失败，当前 store 已阻止写入");
  return {};
}

EngineResult<void> Store::persist_store_document(const CheckedPath& document,
                                                 std::string_view bytes) {
  if (auto ok = refuse_after_failed_readback(); !ok) return ok;
  auto written = write_document_atomic(platform_.files, platform_.random, platform_.processes, document.text(), bytes);
  if (!written && is_readback_failure(written.error())) recovery_required_ = true;
  return written;
}

EngineResult<void> Store::back_up(const CheckedPath& document) {
  auto bytes = read_document_bounded(platform_.files, document.text());
  if (!bytes) return std::unexpected(bytes.error());
  auto backup = backup_path(document);
  if (!backup) return std::unexpected(backup.error());
  return persist_store_document(*backup, *bytes);
}

EngineResult<void> Store::persist_preset_document(const CheckedPath& document,
                                                  const Preset& preset) {
  if (auto ok = refuse_after_failed_readback(); !ok) return ok;
  return persist_store_document(document, encode_preset_pretty(preset));
}

EngineResult<Preset> Store::load_preset(const Uuid& id) {
  auto path = preset_document_path(id);
  if (!path) return std::unexpected(path.error());
  auto bytes = read_document_bounded(platform_.files, path->text());
  if (!bytes) return std::unexpected(bytes.error());
  auto preset = parse_preset_document(*bytes);
  if (!preset) return preset;
  if (preset->id != id) return engine_fail("identity_mismatch", "预设内容与文件 UUID 不同");
  remember(*path, std::move(*bytes));
  return preset;
}

EngineResult<std::vector<Preset>> Store::list_presets() {
  auto folder = entry(kPresetsFolder);
  if (!folder) return std::unexpected(folder.error());
  auto entries = list_owned_folder(platform_.files, *folder);
  if (!entries) {
    if (platform::is_not_found(entries.error())) return std::vector<Preset>();
    return engine_fail(engine_error_from_io(entries.error()));
  }
  std::vector<Preset> presets;
  for (const platform::DirectoryEntry& e : *entries) {
    // Backups end in ".previous" and temporary files in ".tmp": only documents count.
    if (extension_of(e.name) != "json") continue;
    const std::string_view stem = std::string_view(e.name).substr(0, e.name.size() - 5);
    const auto id = parse_uuid(stem);
    if (!id) return engine_fail("invalid_identity", "预设目录含非法 JSON 文件名");
    auto preset = load_preset(*id);
    if (!preset) return std::unexpected(preset.error());
    presets.push_back(std::move(*preset));
    if (presets.size() > 256) return engine_fail("library_limit", "预设库超过首阶段 256 条上限");
  }
  std::ranges::stable_sort(presets, std::ranges::greater(), &Preset::updated_unix_ms);
  return presets;
}

EngineResult<Preset> Store::save_preset(Preset preset,
                                        std::optional<std::uint64_t> expected_revision) {
  if (auto ok = refuse_after_failed_readback(); !ok) return std::unexpected(ok.error());
  auto lock = lock_store();
  if (!lock) return std::unexpected(lock.error());
  if (auto ok = validate_preset(preset); !ok) return std::unexpected(ok.error());
  auto path = preset_document_path(preset.id);
  if (!path) return std::unexpected(path.error());
  auto stored_bytes = read_if_exists(*path);
  if (!stored_bytes) return std::unexpected(stored_bytes.error());
  if (*stored_bytes) {
    if (auto ok = check_read_snapshot(*path, **stored_bytes); !ok)
      return std::unexpected(ok.error());
    auto stored = parse_preset_document(**stored_bytes);
    if (!stored) return stored;
    if (stored->id != preset.id) return engine_fail("identity_mismatch", "原预设内容身份错误");
    if (expected_revision != stored->revision)
      return engine_fail("revision_conflict", kPresetConflict);
    if (*expected_revision == UINT64_MAX)
      return engine_fail("revision_overflow", "revision 已达上限");
    preset.revision = *expected_revision + 1;
    preset.created_unix_ms = stored->created_unix_ms;
    if (auto ok = back_up(*path); !ok) return std::unexpected(ok.error());
  } else if (expected_revision) {
    return engine_fail("revision_conflict", kPresetConflict);
  }
  auto now = now_unix_ms(platform_.clock);
  if (!now) return std::unexpected(now.error());
  if (!*stored_bytes) {
    preset.revision = 1;
    preset.created_unix_ms = *now;
  }
  // A clock set back never makes a change older than its creation.
  preset.updated_unix_ms = std::max(*now, preset.created_unix_ms);
  if (auto ok = validate_preset(preset); !ok) return std::unexpected(ok.error());
  if (auto ok = persist_preset_document(*path, preset); !ok) return std::unexpected(ok.error());
  return load_preset(preset.id);
}

EngineResult<void> Store::delete_preset(const Uuid& id, std::uint64_t expected_revision) {
  if (auto ok = refuse_after_failed_readback(); !ok) return ok;
  auto lock = lock_store();
  if (!lock) return std::unexpected(lock.error());
  auto path = preset_document_path(id);
  if (!path) return std::unexpected(path.error());
  auto bytes = read_document_bounded(platform_.files, path->text());
  if (!bytes) return std::unexpected(bytes.error());
  if (auto ok = check_read_snapshot(*path, *bytes); !ok) return ok;
  auto stored = parse_preset_document(*bytes);
  if (!stored) return std::unexpected(stored.error());
  if (stored->id != id) return engine_fail("identity_mismatch", "文件内预设 UUID 与删除目标不同");
  if (stored->revision != expected_revision)
    return engine_fail("revision_conflict", "预设已改变，取消删除");
  auto bindings = load_bindings();
  if (!bindings) return std::unexpected(bindings.error());
  for (const auto& [game_id, binding] : bindings->bindings)
    if (binding.preset_id == id)
      return engine_fail("preset_in_use", "先显示影响的游戏并明确解绑/替换，禁止悬空 ID");
  if (auto deleted = delete_owned_path(platform_.files, *path); !deleted)
    return engine_fail(engine_error_from_io(deleted.error()));
  return {};
}

EngineResult<std::string> Store::export_preset(const Uuid& id) {
  auto preset = load_preset(id);
  if (!preset) return std::unexpected(preset.error());
  return encode_preset_pretty(*preset);
}

EngineResult<Preset> Store::import_preset(std::string_view bytes, std::string name) {
  auto preset = parse_preset_document(bytes);
  if (!preset) return preset;
  auto fresh = parse_uuid(storage::new_uuid_v4(platform_.random));
  preset->id = *fresh;
  preset->name = std::move(name);
  preset->revision = 1;
  preset->created_unix_ms = 0;
  preset->updated_unix_ms = 0;
  return save_preset(std::move(*preset), std::nullopt);
}

}  // namespace kova::audio
