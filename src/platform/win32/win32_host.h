#pragma once
// The Windows machine the running executable is on, every platform area wired to its
// Win32 implementation (or, where this build has none yet, to one that answers
// ERROR_CALL_NOT_IMPLEMENTED).
#include <memory>

#include "platform/platform.h"

namespace kova::platform::win32 {

class HostedWebViews;
class Win32Tray;
class Win32WebView2Loader;

class Win32Host {
 public:
  Win32Host();
  ~Win32Host();
  Win32Host(const Win32Host&) = delete;
  Win32Host& operator=(const Win32Host&) = delete;

  Platform& platform() { return *platform_; }
  // The notification area, whose events the desktop's shell delivers to its main thread.
  Win32Tray& tray();
  // The desktop's web views, which the WebView2 host joins once it has them.
  HostedWebViews& web_views();
  Win32WebView2Loader& webview2_loader();

 private:
  struct Areas;
  std::unique_ptr<Areas> areas_;
  std::unique_ptr<Platform> platform_;
};

}  // namespace kova::platform::win32
