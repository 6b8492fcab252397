#include "platform/picked_file.h"

#include "core/text.h"
#include "platform/closing_file.h"
#include "platform/paths.h"
#include "platform/sys_error.h"
#include "platform/win_path.h"

namespace kova::platform {
namespace {

// The drive letter of a plain or verbatim drive prefix ("C:" or "\\?\C:").
std::string_view drive_of(const win_path::ParsedPath& parsed) {
  return parsed.prefix_text.substr(parsed.prefix_text.size() - 2, 1);
}

}  // namespace

bool same_entry_path(std::string_view a, std::string_view b) {
  const win_path::ParsedPath x = win_path::parse(a);
  const win_path::ParsedPath y = win_path::parse(b);
  if (win_path::has_parent_step(x) || win_path::has_parent_step(y)) return false;
  if (x.has_root != y.has_root || x.components.size() != y.components.size()) return false;
  const bool x_drive = win_path::is_local_drive(x);
  if (x_drive != win_path::is_local_drive(y)) return false;
  if (x_drive) {
    if (!text::equal_ignoring_ascii_case(drive_of(x), drive_of(y))) return false;
  } else if (x.prefix != y.prefix || !text::equal_ignoring_ascii_case(x.prefix_text, y.prefix_text)) {
    return false;
  }
  for (std::size_t i = 0; i < x.components.size(); ++i)
    if (!text::equal_ignoring_ascii_case(x.components[i], y.components[i])) return false;
  return true;
}

Result<void> refuse_linked_levels(FileSystem& files, const std::string& path) {
  for (const std::string& level : win_path::walk_prefixes(path)) {
    auto attributes = files.attributes_no_follow(level);
    if (!attributes) {
      if (is_not_found(attributes.error())) return {};
      return fail(os_error_text(attributes.error()));
    }
    if (attributes->names_another_entry()) return fail(kPickedPathLinked);
  }
  return {};
}

Result<void> check_handle_at(FileSystem& files, FileHandle file, std::string_view path) {
  auto at = files.handle_final_path(file);
  if (!at) return fail(os_error_text(at.error()));
  if (!same_entry_path(*at, path)) return fail(kPickedPathElsewhere);
  return {};
}

Result<void> refuse_second_names(FileSystem& files, FileHandle file) {
  auto entry = files.handle_metadata(file);
  if (!entry) return fail(os_error_text(entry.error()));
  if (entry->link_count > 1) return fail(kPickedPathLinked);
  return {};
}

void HeldPickedFile::release() {
  if (file_.valid()) (void)files_->close(std::exchange(file_, {}));
  folders_.reset();
}

Result<HeldPickedFile> hold_picked_file(FileSystem& files, const std::string& path, FileRights share) {
  const auto folder = paths::parent(path);
  const auto name = paths::file_name(path);
  if (!folder || !name || !is_single_name(*name)) return fail(os_error_text(sys_error(win32::kInvalidName)));
  auto folders = HeldFolders::hold(files, *folder);
  if (!folders) return std::unexpected(folders.error());
  auto entry = files.attributes_at(folders->folder(), *name);
  if (!entry) return fail(os_error_text(entry.error()));
  if (entry->names_another_entry()) return fail(kPickedPathLinked);
  auto file = files.open_file_at(folders->folder(), *name, FileRights{.read = true}, share,
                                 Disposition::open_existing);
  if (!file) return fail(os_error_text(file.error()));
  HeldPickedFile held(files, std::move(*folders), *file);
  // Opened as itself, an entry that leads to another one is never read.
  auto attributes = files.handle_attributes(*file);
  if (!attributes) return fail(os_error_text(attributes.error()));
  if (attributes->names_another_entry()) return fail(kPickedPathLinked);
  if (auto at = check_handle_at(files, *file, path); !at) return std::unexpected(at.error());
  if (auto single = refuse_second_names(files, *file); !single) return std::unexpected(single.error());
  return held;
}

Result<void> append_in_held_folder(FileSystem& files, FileHandle held, const std::string& folder,
                                   const std::string& name, std::span<const char> bytes) {
  if (!is_single_name(name)) return fail(os_error_text(sys_error(win32::kInvalidName)));
  auto entry = files.attributes_at(held, name);
  if (!entry && !is_not_found(entry.error())) return fail(os_error_text(entry.error()));
  if (entry && entry->names_another_entry()) return fail(kPickedPathLinked);
  constexpr FileRights kWrite{.write = true};
  constexpr FileRights kShareAll{.read = true, .write = true, .remove = true};
  bool made = true;
  auto file = files.open_file_at(held, name, kWrite, kShareAll, Disposition::create_new);
  if (!file && file.error().code == win32::kFileExists) {
    made = false;
    file = files.open_file_at(held, name, kWrite, kShareAll, Disposition::open_existing);
  }
  if (!file) return fail(os_error_text(file.error()));
  ClosingFile closing{files, *file};
  const auto refuse = [&](Error error) -> Result<void> {
    (void)closing.close();
    if (made) (void)files.delete_at(held, name);
    return std::unexpected(std::move(error));
  };
  // Opened as itself, an entry that leads to another one is never written.
  auto attributes = files.handle_attributes(*file);
  if (!attributes) return refuse(Error{os_error_text(attributes.error())});
  if (attributes->names_another_entry()) return refuse(Error{kPickedPathLinked});
  if (auto at = check_handle_at(files, *file, win_path::join(folder, name)); !at) return refuse(at.error());
  if (auto single = refuse_second_names(files, *file); !single) return refuse(single.error());
  // A file this call made and could not fill holds nothing of what was asked: it goes.
  if (auto end = files.seek(*file, 0, SeekFrom::end); !end) return refuse(Error{os_error_text(end.error())});
  auto written = files.write(*file, bytes);
  if (!written) return refuse(Error{os_error_text(written.error())});
  if (*written != bytes.size()) return refuse(Error{os_error_text(sys_error(win32::kWriteFault))});
  return {};
}

}  // namespace kova::platform
