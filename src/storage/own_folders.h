#pragma once
// The program's own folders: the roaming data folder, the local data folder (the
// live-player component and its staging), the roaming account folder and the user's
// temporary folder. The program
// runs elevated and any unelevated program of the same user can write in them, so a
// folder of theirs can be turned into a link (a junction to a system folder) between
// a look and its use. What the program creates, writes, replaces, renames, lists or
// deletes in one goes through held folders (platform/held_folders.h), each step
// relative to the held handle: the root is opened as itself (links above it are the
// user's own and followed once, when it is opened), every folder below it entered as
// itself, missing ones made and held as they are made, and a link met on the way
// refuses with kOwnFolderLinked, before anything is touched.
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/held_folders.h"

namespace kova::storage {

using platform::kOwnFolderLinked;

// The own roots of the signed-in user that can be named now: the data folder, the
// local data folder, the account folder and the temporary folder.
std::vector<std::string> own_roots(platform::Environment& environment);

// A folder inside an own root: the root and the names of the folders below it, top
// first (none for the root itself).
struct OwnPlace {
  std::string root;
  std::vector<std::string> below;
};

// Where `folder` lies in the deepest of `roots` that holds it, compared by Windows
// rules (either separator, ASCII letters in any case); nullopt when it lies in none or
// takes a ".." step.
std::optional<OwnPlace> own_place(const std::vector<std::string>& roots, const std::string& folder);

// The folder of `place` held from its root down. With `create`, every missing level
// (the root's own parents included, which are the user's and made by path) is made
// and held as it is made; without, a missing level fails as a missing path.
Result<platform::HeldFolders> hold_own_folder(platform::FileSystem& files, const OwnPlace& place, bool create);

// The same for `folder` when it lies in an own root of `environment`; nullopt when it
// lies in none.
Result<std::optional<platform::HeldFolders>> hold_if_own(platform::FileSystem& files,
                                                         platform::Environment& environment,
                                                         const std::string& folder, bool create);

// Creates `folder` with every missing parent by path; an existing folder is fine.
// Only for folders outside the own roots, and for the levels above a root.
Result<void> create_folder_tree(platform::FileSystem& files, const std::string& folder);

}  // namespace kova::storage
