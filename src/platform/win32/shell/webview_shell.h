#pragma once
// The desktop shell on Windows: the main window hosting WebView2 (WebViewHost), the
// single instance by name, the system's stop requests. When no WebView2 runtime is
// there, or the web view cannot be made, the desktop says so once in a native dialog
// and runs on the fallback shell instead (its page in the browser's app window), with
// the same hooks, plugins and states, so the tray, the commands and the exit work.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "platform/win32/shell/webview_host.h"

namespace kova::platform::win32 {

class HostedWebViews;
class Win32WebView2Loader;

struct WebViewShellOptions {
  // Where the single-instance socket is found (the pipe namespace on Windows).
  std::string instance_folder;
  // Where a start that waited in vain for an ending Kova tells the user why.
  std::function<void(const std::string&)> instance_notice;
  WebViewHostSettings host;
  Win32WebView2Loader* loader = nullptr;
  // Where the platform's web views find the host's.
  HostedWebViews* views = nullptr;
};

class WebViewShell final : public shell::Shell {
 public:
  WebViewShell(shell::Shell& fallback, WebViewShellOptions options)
      : fallback_(fallback), options_(std::move(options)) {}
  std::unique_ptr<shell::AppBuilder> create_builder(const std::vector<std::string>& args) override;

 private:
  shell::Shell& fallback_;
  WebViewShellOptions options_;
};

}  // namespace kova::platform::win32
