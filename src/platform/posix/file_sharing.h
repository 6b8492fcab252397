#pragma once
// Windows sharing on host files, seen alike by every process: each open handle says
// what it may do (its access) and what it lets others do (its sharing) through
// open-file-description read locks on marker bytes far past any file's data, so a
// later opener, in this process or another, finds every handle that is open.
#include <string>

#include "platform/files.h"

namespace kova::platform::posix {

// Whether a new handle on `fd`'s file with `access` and `share` collides with a
// handle already open (one of another open file description).
bool sharing_conflict(int fd, FileRights access, FileRights share);
// Marks `fd`'s open file description with its access and sharing; false when the
// system refuses the marks.
bool claim_sharing(int fd, FileRights access, FileRights share);
// Whether an open handle on the file at `path` forbids `access` (a missing file
// forbids nothing).
bool sharing_forbids(const std::string& path, FileRights access);
// The same for the entry `name` of the folder open as `dirfd`.
bool sharing_forbids_at(int dirfd, const std::string& name, FileRights access);

}  // namespace kova::platform::posix
