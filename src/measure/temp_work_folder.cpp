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

Result<TempWorkFolder> TempWorkFolder::open(platform::Platform& platform, std::string_view name) {
  auto temp = platform.environment.temp_folder();
  if (!temp) return fail(platform::os_error_text(temp.error()));
  std::string path = platform::paths::join(platform::paths::join(*temp, "Brumel"), std::string(name));
  auto held = platform::hold_own_folder_below(platform.files, *temp, path);
  if (!held) return std::unexpected(held.error());
  return TempWorkFolder(platform.files, std::move(*held), std::move(path));
}

platform::SysResult<std::vector<platform::DirectoryEntry>> TempWorkFolder::list() const {
  return files_->list_at(held_.folder());
}

platform::SysResult<void> TempWorkFolder::remove(const std::string& name) const {
  return files_->delete_at(held_.folder(), name);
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
