/*
 * Holds a chain of folders open so that no held level can be renamed or replaced by a link while
 * it is in use. Each opened level passes the same check: it must be a directory that leads to no
 * other entry, or it is closed and refused. HeldFolders::hold checks every level from the drive's
 * root; hold_root lets links above the last folder resolve and checks from there;
 * hold_own_folder_below continues from hold_root, creating missing folders on the way.
 */
#include "platform/held_folders.h"

#include "core/text.h"
#include "platform/picked_file.h"
#include "platform/sys_error.h"
#include "platform/win_path.h"

namespace kova::platform {
namespace {

// A level that is not there: nothing below it can be either.
Result<void> level_failure(const SysError& error) {
  // Not-found errors become one code here, because is_missing_level recognizes a missing level by
  // that code's text.
  if (is_not_found(error)) return fail(os_error_text(sys_error(win32::kPathNotFound)));
  return fail(os_error_text(error));
}

// A folder that is itself, or the refusal.
Result<void> check_level(FileSystem& files, FileHandle level, const char* linked) {
  auto attributes = files.handle_attributes(level);
  if (!attributes) return fail(os_error_text(attributes.error()));
  if (attributes->names_another_entry()) return fail(linked);
  if (!attributes->is_directory()) return fail(os_error_text(sys_error(win32::kDirectory)));
  return {};
}

// An opened level checked: a folder that is itself, else closed and refused.
Result<FileHandle> checked_level(FileSystem& files, SysResult<FileHandle> level, const char* linked) {
  if (!level) return std::unexpected(level_failure(level.error()).error());
  const auto checked = check_level(files, *level, linked);
  if (!checked) {
    (void)files.close(*level);
    return std::unexpected(checked.error());
  }
  return *level;
}

}  // namespace

// A refused level is not closed here: the handle stays the caller's.
Result<void> check_held_level(FileSystem& files, FileHandle level) {
  return check_level(files, level, kPickedPathLinked);
}

bool is_missing_level(const Error& error) {
  return error.message == os_error_text(sys_error(win32::kPathNotFound));
}

// The returned handle is the caller's to close; `folder` stays open either way.
Result<FileHandle> hold_plain_folder_at(FileSystem& files, FileHandle folder, const std::string& name, bool create,
                                        const char* linked) {
  auto level = files.hold_folder_at(folder, name);
  if (create && !level && is_not_found(level.error())) {
    // Made in the held folder itself: a name another program takes meanwhile is
    // opened and checked as any level is.
    if (auto made = files.create_directory_at(folder, name); !made && made.error().code != win32::kAlreadyExists)
      return fail(os_error_text(made.error()));
    level = files.hold_folder_at(folder, name);
  }
  return checked_level(files, std::move(level), linked);
}

Result<void> HeldFolders::take(SysResult<FileHandle> level) {
  // A level refused is not held: the last level stays the folder above it.
  auto checked = checked_level(*files_, std::move(level), linked_);
  if (!checked) return std::unexpected(checked.error());
  levels_.push_back(*checked);
  return {};
}

Result<HeldFolders> HeldFolders::hold(FileSystem& files, const std::string& folder) {
  const win_path::ParsedPath parsed = win_path::parse(folder);
  // Components are entered one at a time as plain names, so a path with ".." steps or without a
  // root is refused before anything is opened.
  if (!win_path::is_absolute(parsed) || !parsed.has_root || win_path::has_parent_step(parsed))
    return fail(os_error_text(sys_error(win32::kInvalidName)));
  HeldFolders held(files, kPickedPathLinked);
  // The backslash matters: "C:" alone means the current folder on that drive, "C:\" its root.
  if (auto root = held.take(files.hold_folder(std::string(parsed.prefix_text) + "\\")); !root)
    return std::unexpected(root.error());
  // For "C:\a\b" the levels held are the root, a and b. When b fails, the destructor of `held`
  // closes the other two.
  for (std::string_view part : parsed.components)
    if (auto level = held.enter(std::string(part)); !level) return std::unexpected(level.error());
  return held;
}

Result<void> HeldFolders::enter(const std::string& name) { return take(files_->hold_folder_at(folder(), name)); }

Result<void> HeldFolders::enter(const std::string& name, bool create) {
  auto level = hold_plain_folder_at(*files_, folder(), name, create, linked_);
  if (!level) return std::unexpected(level.error());
  levels_.push_back(*level);
  return {};
}

Result<HeldFolders> HeldFolders::hold_root(FileSystem& files, const std::string& folder, bool create,
                                           const char* linked) {
  const win_path::ParsedPath parsed = win_path::parse(folder);
  if (!win_path::is_absolute(parsed) || !parsed.has_root || win_path::has_parent_step(parsed))
    return fail(os_error_text(sys_error(win32::kInvalidName)));
  // A drive's root has no parent: it is held as itself.
  if (parsed.components.empty()) {
    HeldFolders held(files, linked);
    if (auto root = held.take(files.hold_folder(std::string(parsed.prefix_text) + "\\")); !root)
      return std::unexpected(root.error());
    return held;
  }
  const auto parent = win_path::parent(folder);
  if (!parent) return fail(os_error_text(sys_error(win32::kInvalidName)));
  // Links above the folder are followed here, so a redirected parent is accepted, while the
  // folder's own name must not be a link. The parent must exist even when `create` is set: only
  // the last component can be made.
  auto resolved = files.final_path(*parent);
  if (!resolved) return std::unexpected(level_failure(resolved.error()).error());
  HeldFolders held(files, linked);
  if (auto above = held.take(files.hold_folder(*resolved)); !above) return std::unexpected(above.error());
  if (auto own = held.enter(std::string(parsed.components.back()), create); !own) return std::unexpected(own.error());
  return held;
}

Result<HeldFolders> hold_own_folder_below(FileSystem& files, const std::string& root, const std::string& folder) {
  std::string_view rest = folder;
  const std::string_view base = root.ends_with('\\') ? std::string_view(root).substr(0, root.size() - 1) : root;
  // The match must end at a separator: below "D:\data", "D:\data\x" is accepted but "D:\database"
  // is not, as 'b' follows the root. Case is ignored for ASCII letters only.
  if (rest.size() < base.size() || !text::equal_ignoring_ascii_case(rest.substr(0, base.size()), base) ||
      (rest.size() > base.size() && rest[base.size()] != '\\'))
    return fail(os_error_text(sys_error(win32::kInvalidName)));
  rest.remove_prefix(base.size());
  // The root itself is never created, only the levels below it.
  auto held = HeldFolders::hold_root(files, std::string(base), false, kOwnFolderLinked);
  if (!held) return held;
  // Each pass starts at a backslash. For "\a\\b" the names are "a", then an empty one that is
  // skipped, then "b". When `folder` equals the root, nothing is entered.
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const std::string name(rest.substr(0, rest.find('\\')));
    rest.remove_prefix(name.size());
    if (name.empty()) continue;
    if (auto level = held->enter(name, true); !level) return std::unexpected(level.error());
  }
  return held;
}

HeldFolders::~HeldFolders() {
  // The deepest level closes first, so a folder stays held until those below it are let go.
  for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) (void)files_->close(*it);
}

}  // namespace kova::platform
