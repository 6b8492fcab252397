#include "games/governor/shadow_export.h"

#include <algorithm>
#include <span>
#include <vector>

#include "games/games_context.h"
#include "platform/closing_file.h"
#include "platform/held_folders.h"
#include "platform/paths.h"
#include "platform/picked_file.h"
#include "platform/sys_error.h"
#include "platform/unlinked_append.h"
#include "storage/data_folder.h"
#include "storage/own_folders.h"
#include "storage/presence.h"

namespace kova::games::governor {
namespace {

constexpr std::string_view kPrefix = "shadow-export-";
constexpr std::string_view kSuffix = ".jsonl";

constexpr std::string_view kExportFolderUnreadable = "读取诊断导出目录失败：";

// What GetFinalPathNameByHandleW answers is absolute: the extended-length or a drive
// form, or the platform's own.
bool is_absolute_folder(std::string_view path) {
  if (path.starts_with("\\\\?\\")) return true;
  const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive || platform::paths::is_absolute(path);
}

struct ListedExport {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t last_write = 0;
};

// Where the export's steps are made: a chosen folder held from its check to the last
// prune, every entry named in the held folder; the application's own folder likewise,
// held from its root.
class ExportFolder {
 public:
  ExportFolder(platform::Platform& p, std::string path, platform::HeldFolders held)
      : p_(p), path_(std::move(path)), held_(std::move(held)) {}
  const std::string& path() const { return path_; }

  Result<void> append(const std::string& name, std::span<const char> bytes) {
    return platform::append_in_held_folder(p_.files, held_.folder(), path_, name, bytes);
  }

  platform::SysResult<std::vector<platform::DirectoryEntry>> list() { return p_.files.list_at(held_.folder()); }

  platform::SysResult<platform::FileMetadata> metadata(const std::string& name) {
    auto file = p_.files.open_file_at(held_.folder(), name, {}, {.read = true, .write = true, .remove = true},
                                      platform::Disposition::open_existing);
    if (!file) return std::unexpected(file.error());
    const platform::ClosingFile closing{p_.files, *file};
    return p_.files.handle_metadata(*file);
  }

  void remove(const std::string& name) { (void)p_.files.delete_at(held_.folder(), name); }

 private:
  platform::Platform& p_;
  std::string path_;
  platform::HeldFolders held_;
};

// The chosen folder as it stands, held: it must be an existing folder (a failed look
// says so, never that the folder is missing), reached as itself from the drive down.
Result<ExportFolder> hold_chosen_folder(platform::Platform& p, const std::string& folder) {
  auto there = storage::metadata_if_present(p.files, folder);
  if (!there) return fail(std::string(kExportFolderUnreadable) + platform::os_error_text(there.error()));
  if (!*there || !(*there)->is_directory) return fail(kExportFolderInvalid);
  auto held = platform::HeldFolders::hold(p.files, folder);
  if (!held) return std::unexpected(held.error());
  auto resolved = p.files.handle_final_path(held->folder());
  if (!resolved) return fail(std::string(kExportFolderUnreadable) + platform::os_error_text(resolved.error()));
  if (!platform::same_entry_path(*resolved, folder)) return fail(platform::kPickedPathElsewhere);
  if (!is_absolute_folder(*resolved)) return fail(kExportFolderInvalid);
  return ExportFolder(p, std::move(*resolved), std::move(*held));
}

// The application's own folder, made when missing, held from the data folder down as
// a chosen one is: a link on the way refuses the export.
Result<ExportFolder> own_folder(GamesContext& context) {
  platform::Platform& p = context.platform;
  auto folder = storage::data_file_path(p.environment, "governor-shadow");
  if (!folder) return std::unexpected(folder.error());
  auto held = storage::hold_if_own(p.files, p.environment, *folder, true);
  if (!held) return std::unexpected(held.error());
  if (!*held) return fail(kExportFolderInvalid);
  auto resolved = p.files.handle_final_path((*held)->folder());
  if (!resolved) return fail(platform::os_error_text(resolved.error()));
  if (!is_absolute_folder(*resolved)) return fail(kExportFolderInvalid);
  return ExportFolder(p, std::move(*resolved), std::move(**held));
}

std::optional<Error> prune(ExportFolder& folder, const std::string& written) {
  auto entries = folder.list();
  if (!entries) return Error{platform::os_error_text(entries.error())};
  std::vector<ListedExport> older;
  std::uint64_t total = 0;
  std::size_t count = 0;
  for (const auto& entry : *entries) {
    if (entry.is_directory || !is_shadow_export_name(entry.name)) continue;
    auto meta = folder.metadata(entry.name);
    if (!meta) continue;
    // Every export holds at least one row: an empty one is what an export that ended
    // between its file's making and its write left, and takes no slot.
    if (meta->size == 0 && entry.name != written) {
      folder.remove(entry.name);
      continue;
    }
    ++count;
    total += meta->size;
    if (entry.name != written) older.push_back({entry.name, meta->size, meta->last_write_filetime});
  }
  std::ranges::stable_sort(older, {}, &ListedExport::last_write);
  for (const ListedExport& oldest : older) {
    if (count <= kKeptExports && total <= kKeptExportBytes) break;
    folder.remove(oldest.name);
    --count;
    total -= std::min(total, oldest.size);
  }
  return std::nullopt;
}

}  // namespace

bool is_shadow_export_name(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  const auto digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  return !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

Result<ShadowExportFile> write_shadow_export_file(GamesContext& context, std::string_view text,
                                                  const std::optional<std::string>& export_dir) {
  platform::Platform& p = context.platform;
  // Only the application's own folder is made; a chosen one must exist already.
  auto folder = export_dir ? hold_chosen_folder(p, *export_dir) : own_folder(context);
  if (!folder) return std::unexpected(folder.error());
  ShadowExportFile file;
  file.folder = folder->path();
  file.unix_ms = p.clock.unix_ms_or_zero();
  const std::string name = std::string(kPrefix) + std::to_string(file.unix_ms) + std::string(kSuffix);
  file.path = platform::paths::join(file.folder, name);
  if (auto appended = folder->append(name, std::span<const char>(text.data(), text.size())); !appended)
    return std::unexpected(appended.error());
  file.prune_error = prune(*folder, name);
  return file;
}

}  // namespace kova::games::governor
