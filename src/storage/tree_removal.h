#pragma once
// Removing a folder with everything in it, links never followed: a symbolic link or
// junction met on the way (or at the top) is removed itself and its target stays.
// Every folder is walked through a handle held as it is entered (platform/held_folders.h)
// and every entry removed relative to it, so a folder swapped for a link meanwhile
// leads the removal nowhere.
#include <string>

#include "core/result.h"
#include "platform/files.h"

namespace kova::storage {

// Removes the entry `name` of the held `folder` and, when it is a plain folder,
// everything below it first. The first failure ends the removal with the system's
// error; what was removed before stays removed. Nothing at `name` is a failure ("not
// found") like any other; an entry below it that is gone meanwhile counts as removed.
platform::SysResult<void> remove_tree_at(platform::FileSystem& files, platform::FileHandle folder,
                                         const std::string& name);

// The same for the entry at `path`, its folder held as a root of the program's own
// (HeldFolders::hold_root: the links above that folder followed once, the folder
// itself never). A folder that cannot be held is its text (kOwnFolderLinked for a
// link in its place), a failed removal the system's text.
Result<void> remove_tree(platform::FileSystem& files, const std::string& path);

}  // namespace kova::storage
