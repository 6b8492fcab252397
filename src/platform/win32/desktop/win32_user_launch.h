#pragma once
// What the elevated program opens for the user (a link, the runtime's download page,
// the browser's app window) runs as the signed-in user, not with the program's
// administrator rights: the desktop shell's own process starts it. The shell is reached
// through its window list (the desktop's entry), the desktop's folder view and that
// view's automation object, whose ShellExecute runs in the shell. Only where no
// desktop shell answers does this process start it itself, and the start-up log
// (the standard error stream) says so.
#include <string>

namespace kova::platform::win32 {

enum class UserLaunch {
  // The desktop shell took the start.
  DesktopShell,
  // No desktop shell answered: this process started it, with its own rights.
  ThisProcess,
  // Neither could start it.
  Failed,
};

// Opens `file` (a web address, a program) with `parameters` (empty: none), as the
// signed-in user where the desktop shell answers. Runs COM on the calling thread for
// the call; may take a moment, so callers on a window's thread hand it to another.
UserLaunch open_as_signed_in_user(const std::string& file, const std::string& parameters = {});

}  // namespace kova::platform::win32
