#pragma once
// A save into a folder the user picked makes its temporary file in that folder, which
// no start-up sweep visits by itself: a process that dies before the temporary is gone
// would leave it there for good. So the save first writes a note into the data folder,
// named after its process and holding the folder's path, and removes the note once the
// temporary is gone; the start-up sweep then finds the folder of every ended writer's
// note and removes what that writer left there.
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace kova::storage {

// The note's name: this prefix, the writer (tagged_prefix), then a UUID.
inline constexpr std::string_view kPickedSaveNotePrefix = ".picked-save-";

// For each note directly in `data_folder` whose writer has ended: that writer's
// temporaries directly in the folder the note names are removed, each in the held
// folder (platform/held_folders.h), then the note. A folder that is gone, leads to
// another name, or a note that names no absolute folder has nothing to sweep; a note
// whose folder could not be swept stays for a later start, the first failure reported.
Result<void> remove_ended_picked_saves(platform::FileSystem& files, platform::Directories& directories,
                                       platform::Processes& processes, const std::string& data_folder);

}  // namespace kova::storage
