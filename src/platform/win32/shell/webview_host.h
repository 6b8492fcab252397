#pragma once
// The desktop's main window on Windows, hosting WebView2. The window, the WebView2
// environment and its controller live on a UI thread of their own, which pumps the
// window's messages; every WebView2 call runs there. The shell's main thread reaches
// them through the web-view interface, whose calls wait for the UI thread (which
// never waits for the main thread). The pages come from the embedded front end on the
// virtual origin, the command bridge is the web view's message channel; the window's
// state follows the shell's window operations and reports what the user does.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "platform/shell/shell_core.h"
#include "platform/web_view.h"

namespace kova::platform::win32 {

class Win32WebView2Loader;

struct WebViewHostSettings {
  // The environment's user data folder (a Windows path).
  std::string user_data_folder;
  // Where the asset route reads the files the page may load.
  FileSystem* machine_files = nullptr;
  // The threads the page's calls run on, away from the UI thread.
  Threads* threads = nullptr;
  // How long open waits for the environment and the controller: a runtime that never
  // answers must not leave the desktop without a window.
  std::chrono::milliseconds ready_bound = std::chrono::seconds(30);
  // How long close waits for the UI thread to end: a runtime that hangs that thread
  // must not keep the safe exit from ending the process.
  std::chrono::milliseconds close_bound = std::chrono::seconds(5);
  // The web view is gone for good (its browser process ended again after it was made
  // anew): the native window is hidden and the page must go elsewhere. Called on the
  // UI thread, once.
  std::function<void()> lost;
};

class WebViewHost final : public WebViews {
 public:
  // Opens the window (hidden, as configured) and its web view, and starts loading
  // the entry page; returns once the controller exists, or with the failure's text
  // (also when the runtime has not answered within the settings' bound).
  static Result<std::shared_ptr<WebViewHost>> open(std::shared_ptr<shell::ShellCore> core,
                                                  const shell::WindowConfig& window, Win32WebView2Loader& loader,
                                                  WebViewHostSettings settings);
  ~WebViewHost() override;

  std::shared_ptr<WebViewController> controller(const std::string& window_label) override;
  // The page's calls go on to the back end from now on (the setup has run).
  void open_bridge();
  // Refuses further calls, closes the window and ends the UI thread, waiting for that
  // at most the settings' close bound; a UI thread still busy then is left to end with
  // the process, and the start-up log says so.
  void close();
  // The same without waiting for the UI thread to end (a runtime that hangs it).
  void abandon();

  struct Impl;

 private:
  explicit WebViewHost(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace kova::platform::win32
