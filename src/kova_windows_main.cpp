// The Windows executable's entry: the platform is the machine it runs on, the
// desktop shell the loopback host opened in the user's browser.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/entry_point.h"
#include "platform/shell/loopback_shell.h"
#include "platform/win32/shell/browser_window.h"
#include "platform/win32/shell/main_thread_tray.h"
#include "platform/win32/shell/windows_program.h"
#include "platform/win32/win32_host.h"

int kova::platform::win32::windows_program_main(std::vector<std::string> args) {
  kova::platform::win32::Win32Host host;
  kova::platform::shell::LoopbackOptions options;
  options.single_use_launch_address = true;
  // The running desktop is found by name (its mutex and pipe), not in a folder.
  options.instance_folder = "\\\\.\\pipe";
  options.instance_lock_until_process_end = true;
  options.open_page = kova::platform::win32::open_browser_window;
  options.machine_files = &host.platform().files;
  kova::platform::shell::LoopbackShell loopback(host.platform().random, options);
  kova::platform::win32::MainThreadTrayShell shell(loopback, host.tray());
  const int code = kova::app::kova_main(host.platform(), shell, args);
  // The process ends here as a Windows process does: the resident threads, which
  // have no stop request, end with it. The tray's icons go first, since no destructor
  // runs to remove them.
  host.tray().remove_icons();
  std::fflush(nullptr);
  std::_Exit(code);
}
