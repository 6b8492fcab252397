#pragma once
// The shell's dialogs as the page reaches them: "dialog.open" (a folder, or one file
// to open), "dialog.save" and "opener.reveal_item_in_dir".
#include <vector>

#include "app/dispatcher.h"
#include "platform/desktop_dialogs.h"

namespace kova::ipc {

std::vector<app::CommandSpec> shell_dialog_commands(platform::DesktopDialogs& dialogs);

}  // namespace kova::ipc
