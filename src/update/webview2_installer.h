#pragma once
// Microsoft's offline WebView2 installer: fetched from its one download address,
// accepted only with the pinned size, SHA-256 digest and a valid Authenticode
// signature, and run silently without a window; the installer is waited for and
// never terminated.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"
#include "platform/hand_over_file.h"
#include "platform/held_file.h"
#include "platform/platform.h"
#include "update/live_player_state.h"

namespace kova::update {

inline constexpr std::string_view kWebView2InstallerUrl =
    "https://msedge.sf.dl.delivery.mp.microsoft.com/filestreamingservice/files/"
    "18c66e75-0385-4019-be3f-3f4a2bb867d5/MicrosoftEdgeWebView2RuntimeInstallerX64.exe";

// The folder the installer is started from, in the temporary folder.
inline constexpr const char* kWebView2HandOverPrefix = "kova-webview2-installer-";
// A quit came before the installer started: it is not started.
inline constexpr const char* kWebView2InstallStoppedByQuit = "Kova 正在退出，未启动微软安装器。";
// Kova ends while the installer still runs: it is left to finish.
inline constexpr const char* kWebView2InstallerLeftRunning =
    "Kova 正在退出；微软安装器仍在运行，下次启动时读取安装结果。";

// The one installer file accepted: its exact size and its SHA-256 digest (64
// upper-case hexadecimal digits).
struct WebView2InstallerPin {
  std::uint64_t size = kWebView2InstallerSize;
  std::string sha256;
};

// The pin this build accepts, with the configuration's "webview2Installer" entry
// ({"size", "sha256"}; null or absent keeps the built-in values) laid over it.
WebView2InstallerPin webview2_installer_pin(const json::Value* settings);

struct WebView2InstallerContext {
  platform::Platform& platform;
  platform::HttpClient& http;
  WebView2InstallerPin pin;
  std::string url = std::string(kWebView2InstallerUrl);
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds total_timeout{300'000};
  // From this long after the installer's start on, the status says it still runs.
  std::chrono::milliseconds patience{300'000};
  std::chrono::milliseconds poll{250};
  // The process's ending, or a quit that stops the task: the download stops and its
  // partial file goes, and the wait for a running installer ends (the installer,
  // untied, runs on; the next start reads what it installed).
  std::stop_token ending;
  // Asked just before the installer starts: false calls the run off (a quit came first).
  std::function<bool()> run_may_begin;
};

// "downloads\WebView2-x64-<first 12 digits of the digest>.exe" in the application's
// local data folder.
Result<std::string> webview2_installer_path(const WebView2InstallerContext& context);

// The file's size and digest are the pinned ones and its signature holds.
Result<void> verify_webview2_installer(const WebView2InstallerContext& context, const std::string& path);

// The installer at `path` copied into a folder made fresh for it that only
// administrators and SYSTEM can write, and checked as verify_webview2_installer checks
// it through the copy's handle, which stays open sharing reading only: what is started
// from the copy's path is what was checked.
Result<platform::HandOverFile> hand_over_webview2_installer(const WebView2InstallerContext& context,
                                                            const std::string& path);

// A verified installer at `path`: reused when the file there verifies, else
// downloaded beside it and moved there once verified. Progress goes into the state's
// runtime status.
Result<void> download_webview2_installer(const WebView2InstallerContext& context, const std::string& path,
                                         LivePlayerState& state);

// Runs the verified installer silently and waits for it, then detects the runtime
// again; succeeds at once when a runtime is usable already.
Result<void> run_webview2_installer(const WebView2InstallerContext& context, const std::string& path,
                                    LivePlayerState& state, const std::string& component_folder);

}  // namespace kova::update
