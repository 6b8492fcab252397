#include "games/governor/shadow_export.h"

#include <algorithm>
#include <span>
#include <vector>

#include "games/games_context.h"
#include "platform/paths.h"
#include "platform/picked_file.h"
#include "platform/sys_error.h"
#include "platform/unlinked_append.h"
#include "storage/data_folder.h"

namespace kova::games::governor {
namespace {

constexpr std::string_view kPrefix = "shadow-export-";
constexpr std::string_view kSuffix = ".jsonl";

Result<std::string> export_folder(GamesContext& context, const std::optional<std::string>& export_dir) {
  if (export_dir) return *export_dir;
  return storage::data_file_path(context.platform.environment, "governor-shadow");
}

// What GetFinalPathNameByHandleW answers is absolute: the extended-length or a drive
// form, or the platform's own.
bool is_absolute_folder(std::string_view path) {
  if (path.starts_with("\\\\?\\")) return true;
  const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive || platform::paths::is_absolute(path);
}

struct ListedExport {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t last_write = 0;
};

}  // namespace

bool is_shadow_export_name(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  const auto digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  return !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

Result<ShadowExportFile> write_shadow_export_file(GamesContext& context, std::string_view text,
                                                  const std::optional<std::string>& export_dir) {
  platform::Platform& p = context.platform;
  auto folder = export_folder(context, export_dir);
  if (!folder) return std::unexpected(folder.error());
  // Only the application's own folder is made; a chosen one must exist already.
  if (!export_dir)
    if (auto made = context.writer.create_folders(*folder); !made) return std::unexpected(made.error());
  // A chosen folder is written only as itself, never through a link on its way.
  if (export_dir)
    if (auto plain = platform::refuse_linked_levels(p.files, *folder); !plain) return std::unexpected(plain.error());
  auto resolved = p.files.final_path(*folder);
  if (!resolved && export_dir) return fail(kExportFolderInvalid);
  if (!resolved) return fail(platform::os_error_text(resolved.error()));
  if (export_dir && !platform::same_entry_path(*resolved, *folder)) return fail(platform::kPickedPathElsewhere);
  auto kind = p.files.metadata(*resolved);
  if (!is_absolute_folder(*resolved) || !kind || !kind->is_directory) return fail(kExportFolderInvalid);
  ShadowExportFile file;
  file.folder = *resolved;
  file.unix_ms = p.clock.unix_ms_or_zero();
  file.path = platform::paths::join(file.folder, std::string(kPrefix) + std::to_string(file.unix_ms) +
                                                     std::string(kSuffix));
  const std::span<const char> bytes(text.data(), text.size());
  // A chosen folder may have changed since it was checked: the file is opened as a
  // picked file, every level checked again and the handle held to its path.
  if (export_dir) {
    if (auto appended = platform::append_to_picked_file(p.files, file.path, bytes); !appended)
      return std::unexpected(appended.error());
    return file;
  }
  auto written = platform::append_to_unlinked_file(p.files, file.path, bytes);
  if (!written) return fail(platform::os_error_text(written.error()));
  if (*written == platform::UnlinkedAppend::refused_link) return fail(platform::kPickedPathLinked);
  return file;
}

Result<void> prune_shadow_exports(GamesContext& context, const std::string& folder, const std::string& written) {
  platform::Platform& p = context.platform;
  auto entries = p.directories.list(folder);
  if (!entries) return fail(platform::os_error_text(entries.error()));
  std::vector<ListedExport> older;
  std::uint64_t total = 0;
  std::size_t count = 0;
  for (const auto& entry : *entries) {
    if (entry.is_directory || !is_shadow_export_name(entry.name)) continue;
    const std::string path = platform::paths::join(folder, entry.name);
    auto meta = p.files.metadata(path);
    if (!meta) continue;
    ++count;
    total += meta->size;
    if (path != written) older.push_back({path, meta->size, meta->last_write_filetime});
  }
  std::ranges::stable_sort(older, {}, &ListedExport::last_write);
  for (const ListedExport& oldest : older) {
    if (count <= kKeptExports && total <= kKeptExportBytes) break;
    (void)p.files.delete_file(oldest.path);
    --count;
    total -= std::min(total, oldest.size);
  }
  return {};
}

}  // namespace kova::games::governor
