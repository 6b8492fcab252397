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

// The refusal of a folder of the program's own (a data folder, the temporary folder)
// that is a link, or leads through one, where a folder was held.
inline constexpr const char* kOwnFolderLinked = "程序数据目录经过链接或重解析点，未读写任何内容";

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
  // A folder of the program's own (a data folder) held as a root: its parent is
  // resolved once, every link on the way followed (a profile moved to another drive
  // with a junction is the user's own), and held as what it resolved to; the folder
  // itself is opened as itself, refused with `linked` when it leads to another name,
  // and made in the held parent first when it is missing and `create` asks for it.
  // Levels entered below it later are refused with `linked` as well. A drive's root
  // is held as itself.
  static Result<HeldFolders> hold_root(FileSystem& files, const std::string& folder, bool create,
                                       const char* linked);
  HeldFolders(HeldFolders&& other) noexcept
      : files_(other.files_), linked_(other.linked_), levels_(std::move(other.levels_)) {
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
  // The same, a missing folder made in the last level first when `create`.
  Result<void> enter(const std::string& name, bool create);

 private:
  HeldFolders(FileSystem& files, const char* linked) : files_(&files), linked_(linked) {}
  Result<void> take(SysResult<FileHandle> level);
  FileSystem* files_;
  const char* linked_;
  std::vector<FileHandle> levels_;
};

// `folder`, which is `root` or lies below it, held from `root` down: the root as
// hold_root holds it, each level below made when missing and held as it is made;
// a level that leads to another name fails with kOwnFolderLinked.
Result<HeldFolders> hold_own_folder_below(FileSystem& files, const std::string& root, const std::string& folder);

// Whether a failure of the calls above says that a level is not there.
bool is_missing_level(const Error& error);

// The folder `name` of the held `folder`, made there first when it is missing and
// `create` asks for it, opened as itself and checked as a level of HeldFolders is
// (refused with `linked` when it leads to another name). The caller closes it.
Result<FileHandle> hold_plain_folder_at(FileSystem& files, FileHandle folder, const std::string& name, bool create,
                                        const char* linked);

}  // namespace kova::platform
