#include "measure/temp_work_folder.h"

#include "platform/held_folders.h"
#include "platform/paths.h"
#include "platform/picked_file.h"
#include "platform/platform.h"
#include "platform/sys_error.h"

namespace kova::measure {

namespace {

// A level as a folder of ours may be held, its link named as ours.
Result<void> own_level(platform::FileSystem& files, platform::FileHandle level) {
  auto checked = platform::check_held_level(files, level);
  if (!checked && checked.error().message == platform::kPickedPathLinked) return fail(kOwnFolderLinked);
  return checked;
}

}  // namespace

Result<void> TempWorkFolder::take(platform::SysResult<platform::FileHandle> level) {
  if (!level) return fail(platform::os_error_text(level.error()));
  if (auto checked = own_level(*files_, *level); !checked) {
    (void)files_->close(*level);
    return checked;
  }
  levels_.push_back(*level);
  return {};
}

Result<void> TempWorkFolder::enter(const std::string& name) {
  // Made in the held level, so a link put at the name meanwhile is found below.
  auto made = files_->create_directory_at(levels_.back(), name);
  if (!made && made.error().code != platform::win32::kAlreadyExists)
    return fail(platform::os_error_text(made.error()));
  if (auto level = take(files_->hold_folder_at(levels_.back(), name)); !level) return level;
  path_ = platform::paths::join(path_, name);
  return {};
}

Result<TempWorkFolder> TempWorkFolder::open(platform::Platform& platform, std::string_view name) {
  auto temp = platform.environment.temp_folder();
  if (!temp) return fail(platform::os_error_text(temp.error()));
  TempWorkFolder folder(platform.files);
  if (auto root = folder.take(platform.files.hold_folder(*temp)); !root)
    return std::unexpected(root.error());
  folder.path_ = *temp;
  for (const std::string& level : {std::string("Brumel"), std::string(name)})
    if (auto entered = folder.enter(level); !entered) return std::unexpected(entered.error());
  return folder;
}

TempWorkFolder::~TempWorkFolder() {
  for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) (void)files_->close(*it);
}

platform::SysResult<std::vector<platform::DirectoryEntry>> TempWorkFolder::list() const {
  return files_->list_at(levels_.back());
}

platform::SysResult<void> TempWorkFolder::remove(const std::string& name) const {
  return files_->delete_at(levels_.back(), name);
}

Result<void> remove_in_own_folder(platform::FileSystem& files, const std::string& path) {
  const auto folder = platform::paths::parent(path);
  const auto name = platform::paths::file_name(path);
  if (!folder || !name)
    return fail(platform::os_error_text(platform::sys_error(platform::win32::kInvalidName)));
  auto held = files.hold_folder(*folder);
  if (!held) return fail(platform::os_error_text(held.error()));
  Result<void> outcome = own_level(files, *held);
  if (outcome) {
    auto removed = files.delete_at(*held, *name);
    if (!removed && !platform::is_not_found(removed.error())) outcome = fail(platform::os_error_text(removed.error()));
  }
  (void)files.close(*held);
  return outcome;
}

}  // namespace kova::measure
