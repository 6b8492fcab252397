#pragma once
// The shell's dialogs as the page reaches them: "dialog.open" (a folder, or one file
// to open), "dialog.save", "opener.reveal_item_in_dir", and "fs.write_text_file"
// {path, contents}, which writes only a file the save dialog returned during this
// run ("forbidden path: <path>" for any other) and replaces it atomically, never
// through a link on its way (storage::AtomicWriter::write_picked_text).
#include <memory>
#include <vector>

#include "app/dispatcher.h"
#include "platform/desktop_dialogs.h"

namespace kova::storage {
class AtomicWriter;
}

namespace kova::config {
struct PickedPlaces;
}

namespace kova::ipc {

// `picked` learns every path each dialog hands out, by dialog; other commands that
// reach only picked places share it.
std::vector<app::CommandSpec> shell_dialog_commands(platform::DesktopDialogs& dialogs, storage::AtomicWriter& writer,
                                                    const config::PickedPlaces& picked);
// The same with paths picked for these commands alone.
std::vector<app::CommandSpec> shell_dialog_commands(platform::DesktopDialogs& dialogs, storage::AtomicWriter& writer);

}  // namespace kova::ipc
