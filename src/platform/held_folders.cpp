#include "platform/held_folders.h"

#include "platform/picked_file.h"
#include "platform/sys_error.h"
#include "platform/win_path.h"

namespace kova::platform {
namespace {

// A level that is not there: nothing below it can be either.
Result<void> level_failure(const SysError& error) {
  if (is_not_found(error)) return fail(os_error_text(sys_error(win32::kPathNotFound)));
  return fail(os_error_text(error));
}

}  // namespace

Result<void> check_held_level(FileSystem& files, FileHandle level) {
  auto attributes = files.handle_attributes(level);
  if (!attributes) return fail(os_error_text(attributes.error()));
  if (attributes->names_another_entry()) return fail(kPickedPathLinked);
  if (!attributes->is_directory()) return fail(os_error_text(sys_error(win32::kDirectory)));
  return {};
}

Result<void> HeldFolders::take(SysResult<FileHandle> level) {
  if (!level) return level_failure(level.error());
  const auto checked = check_held_level(*files_, *level);
  // A level refused is not held: the last level stays the folder above it.
  if (!checked) {
    (void)files_->close(*level);
    return checked;
  }
  levels_.push_back(*level);
  return {};
}

Result<HeldFolders> HeldFolders::hold(FileSystem& files, const std::string& folder) {
  const win_path::ParsedPath parsed = win_path::parse(folder);
  if (!win_path::is_absolute(parsed) || !parsed.has_root || win_path::has_parent_step(parsed))
    return fail(os_error_text(sys_error(win32::kInvalidName)));
  HeldFolders held(files);
  if (auto root = held.take(files.hold_folder(std::string(parsed.prefix_text) + "\\")); !root)
    return std::unexpected(root.error());
  for (std::string_view part : parsed.components)
    if (auto level = held.enter(std::string(part)); !level) return std::unexpected(level.error());
  return held;
}

Result<void> HeldFolders::enter(const std::string& name) { return take(files_->hold_folder_at(folder(), name)); }

HeldFolders::~HeldFolders() {
  for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) (void)files_->close(*it);
}

}  // namespace kova::platform
