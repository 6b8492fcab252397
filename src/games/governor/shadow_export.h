#pragma once
// The governor's diagnostic export: the shadow history of the current game session
// as JSON Lines in "shadow-export-<unix ms>.jsonl", the export recorded in the
// observation's capture fields, and older exports of the folder pruned to three files
// and 20 MiB. Only files named like an export are ever counted or deleted, and the
// file just written is never one of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/record.h"

namespace kova::games {
struct GamesContext;
}

namespace kova::games::governor {

inline constexpr const char* kNoShadowData = "当前还没有可导出的 Shadow 诊断数据";
inline constexpr const char* kExportFolderInvalid = "诊断导出目录必须是已存在的绝对目录";
inline constexpr std::size_t kKeptExports = 3;
inline constexpr std::uint64_t kKeptExportBytes = 20ull * 1024 * 1024;

struct ShadowExportFile {
  std::string folder;  // canonical
  std::string path;
  std::uint64_t unix_ms = 0;
  // Why the older exports could not be listed; the export itself is written.
  std::optional<Error> prune_error;
};

// "shadow-export-" + decimal digits + ".jsonl".
bool is_shadow_export_name(std::string_view name);

// Resolves the folder ("exportDir", which must exist, else "governor-shadow" in the
// data folder, made when missing), appends `text` to the export file of this
// millisecond in one write, then deletes the oldest exports other than that one while
// more than three exports or more than 20 MiB of them remain (failed deletions are
// silent). A chosen folder is held from its check to the last deletion, and every
// step is made in it (platform/held_folders.h).
Result<ShadowExportFile> write_shadow_export_file(GamesContext& context, std::string_view text,
                                                  const std::optional<std::string>& export_dir);

// The export of an observation's history (each row compact JSON, one per line); the
// observation's capture fields record it. The history stays as it is.
template <class Observation>
Result<std::string> export_shadow_diagnostics(GamesContext& context, Observation& shadow,
                                              const std::optional<std::string>& export_dir) {
  if (shadow.history.empty()) return fail(kNoShadowData);
  std::string text;
  for (const auto& row : shadow.history) {
    text += json::to_compact(row);
    text += '\n';
  }
  auto file = write_shadow_export_file(context, text, export_dir);
  if (!file) return std::unexpected(file.error());
  shadow.capture_file = file->path;
  shadow.frames_persisted = static_cast<std::uint32_t>(shadow.history.size());
  shadow.last_flush_unix_ms = file->unix_ms;
  shadow.persist_error.reset();
  if (file->prune_error) return std::unexpected(std::move(*file->prune_error));
  return file->path;
}

}  // namespace kova::games::governor
