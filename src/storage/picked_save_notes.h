#pragma once
// A save into a folder the user picked makes its temporary file in that folder, which
// no start-up sweep visits by itself: a process that dies before the temporary is gone
// would leave it there for good. So the save first writes a note into the data folder,
// named after its process and holding the folder's path, and removes the note once the
// temporary is gone; the start-up sweep then finds the folder of every ended writer's
// note and removes what that writer left there.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace kova::storage {

// The note's name: this prefix, the writer (tagged_prefix), then a UUID.
inline constexpr std::string_view kPickedSaveNotePrefix = ".picked-save-";

// A noted folder this sweep could not reach or clear (a share that is offline, a name
// too long for the system, a temporary held open): its note stays for a later start.
struct UnreachedPickedFolder {
  std::string folder;
  std::string reason;
  bool operator==(const UnreachedPickedFolder&) const = default;
};

// For each note directly in `data_folder` whose writer has ended: that writer's
// temporaries directly in the folder the note names are removed, each in the held
// folder (platform/held_folders.h), then the note. The notes are read in the data
// folder held from the drive down, each opened as itself: an entry at a note's name
// that is a link or a file of several names is no note and goes unread. A folder on a
// drive that is not there now (a stick pulled out, a drive unmapped) cannot be swept,
// like a share that is offline. A folder that is gone from its drive, leads to another
// name, or a note that names no absolute folder has nothing
// to sweep. A noted folder that cannot be swept keeps its note and is answered: it
// holds only temporaries, so it fails nothing. So is a data folder that cannot be
// reached as itself, whose notes all stay. A failure is only what keeps the notes
// from being found or removed.
Result<std::vector<UnreachedPickedFolder>> remove_ended_picked_saves(platform::FileSystem& files,
                                                                     platform::Processes& processes,
                                                                     const std::string& data_folder);

}  // namespace kova::storage
