#pragma once
// The folders of a picked path held open from the drive's root down, for a write into
// the last one. Each level is opened as itself, refused when it leads to another name
// (a junction, a symbolic link, a mount point), and held without delete sharing: while
// the levels are held no program can rename or remove one of them or put a link in
// its place, and what is created, replaced or removed relative to the last one lands
// in the folder that was checked, whatever its path leads to meanwhile.
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/files.h"

namespace kova::platform {

// What a level opened by hold_folder or hold_folder_at must be to be held: a folder,
// opened as itself. A level that leads to another name fails with kPickedPathLinked,
// others with the system's error text.
Result<void> check_held_level(FileSystem& files, FileHandle level);

class HeldFolders {
 public:
  // Every level of the absolute `folder`; a level that leads to another name fails
  // with kPickedPathLinked, a missing one as a missing path, others with the system's
  // error text.
  static Result<HeldFolders> hold(FileSystem& files, const std::string& folder);
  HeldFolders(HeldFolders&& other) noexcept : files_(other.files_), levels_(std::move(other.levels_)) {
    other.levels_.clear();
  }
  HeldFolders(const HeldFolders&) = delete;
  HeldFolders& operator=(const HeldFolders&) = delete;
  HeldFolders& operator=(HeldFolders&&) = delete;
  ~HeldFolders();
  // The last level: the folder itself.
  FileHandle folder() const { return levels_.back(); }
  // The folder `name` of the last level, opened and checked as the others were, is
  // held as the new last level; the failures of hold().
  Result<void> enter(const std::string& name);

 private:
  explicit HeldFolders(FileSystem& files) : files_(&files) {}
  Result<void> take(SysResult<FileHandle> level);
  FileSystem* files_;
  std::vector<FileHandle> levels_;
};

}  // namespace kova::platform
