// The Windows executable's entry: the platform is the machine it runs on, the
// desktop shell the main window hosting WebView2, or, without a WebView2 runtime,
// the loopback host opened in the browser's app window.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/entry_point.h"
#include "config/app_context.h"
#include "platform/paths.h"
#include "platform/shell/loopback_shell.h"
#include "platform/win32/shell/browser_window.h"
#include "platform/win32/shell/instance_notice.h"
#include "platform/win32/shell/main_thread_tray.h"
#include "platform/win32/shell/webview_shell.h"
#include "platform/win32/shell/windows_program.h"
#include "platform/win32/win32_host.h"

namespace {

// The web view's own data: under the application's local data folder.
std::string web_view_data_folder(kova::platform::Environment& environment) {
  auto local = environment.known_folder(kova::platform::KnownFolder::LocalAppData);
  if (!local) return {};
  return kova::platform::paths::join(kova::platform::paths::join(*local, kova::config::kAppIdentifier), "EBWebView");
}

}  // namespace

int kova::platform::win32::windows_program_main(std::vector<std::string> args) {
  kova::platform::win32::Win32Host host;
  // The running desktop is found by name (its mutex and pipe), not in a folder.
  const std::string instance_folder = "\\\\.\\pipe";
  kova::platform::shell::LoopbackOptions options;
  options.single_use_launch_address = true;
  options.instance_folder = instance_folder;
  options.instance_lock_until_process_end = true;
  options.instance_notice = kova::platform::win32::show_instance_notice;
  options.open_page = kova::platform::win32::open_browser_window;
  options.machine_files = &host.platform().files;
  kova::platform::shell::LoopbackShell loopback(host.platform().random, options);

  kova::platform::win32::WebViewShellOptions web_view;
  web_view.instance_folder = instance_folder;
  web_view.instance_notice = kova::platform::win32::show_instance_notice;
  web_view.host.user_data_folder = web_view_data_folder(host.platform().environment);
  web_view.host.machine_files = &host.platform().files;
  web_view.host.threads = &host.platform().threads;
  web_view.loader = &host.webview2_loader();
  web_view.views = &host.web_views();
  kova::platform::win32::WebViewShell desktop(loopback, web_view);
  kova::platform::win32::MainThreadTrayShell shell(desktop, host.tray());
  const int code = kova::app::kova_main(host.platform(), shell, args);
  // The process ends here as a Windows process does: the resident threads, which
  // have no stop request, end with it. The tray's icons go first, since no destructor
  // runs to remove them.
  host.tray().remove_icons();
  std::fflush(nullptr);
  std::_Exit(code);
}
