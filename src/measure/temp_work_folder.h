#pragma once
// A folder of the measurements' own under the user's temporary folder
// (%TEMP%\Brumel\<name>), held while a measurement works in it. Any program of the
// user may write there, and this process runs elevated: so each level is opened as
// itself and refused when it is a link (a junction to System32, say), a missing one is
// made relative to the level above, and every level stays held without delete sharing
// until the measurement is done. Meanwhile no level can be renamed or put in place of a
// link, so a file a program is handed by path lands in this folder, and what is listed
// and removed is this folder's own. Links above the temporary folder are the user's
// (a profile moved to another drive with a junction) and are followed when it is opened.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/files.h"
#include "platform/held_folders.h"

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

// A level of the folder that is a link, or the folder a file is removed from.
using platform::kOwnFolderLinked;

class TempWorkFolder {
 public:
  // %TEMP%\Brumel\<name>, made where missing; the temporary folder or a level below
  // it that is a link fails with kOwnFolderLinked, other failures with the system's text.
  static Result<TempWorkFolder> open(platform::Platform& platform, std::string_view name);

  // The folder's path, for the programs handed a file in it.
  const std::string& path() const { return path_; }
  platform::SysResult<std::vector<platform::DirectoryEntry>> list() const;
  // Removes the file `name` of the folder itself (a link there goes as a link).
  platform::SysResult<void> remove(const std::string& name) const;

 private:
  TempWorkFolder(platform::FileSystem& files, platform::HeldFolders held, std::string path)
      : files_(&files), held_(std::move(held)), path_(std::move(path)) {}

  platform::FileSystem* files_;
  platform::HeldFolders held_;
  std::string path_;
};

// Removes the file at `path` through its folder, held as itself for the removal: a
// folder that is a link is refused (kOwnFolderLinked) and nothing is removed. A file
// already gone is removed.
Result<void> remove_in_own_folder(platform::FileSystem& files, const std::string& path);

}  // namespace kova::measure
