#pragma once
// The WebView2 runtime status the player page shows: whether a usable runtime was
// found, and where a runtime task (download, install) stands.
#include <cstdint>
#include <optional>
#include <string>

#include "json/value.h"

namespace kova::update {

// The exact size of Microsoft's offline WebView2 installer that the download accepts.
inline constexpr std::uint64_t kWebView2InstallerSize = 212'358'352;

inline constexpr const char* kWebView2MissingMessage = "当前播放器未检测到可用的 Microsoft WebView2。";
inline constexpr const char* kWebView2ReadyMessage = "当前播放器可使用 Microsoft WebView2。";

struct WebView2RuntimeStatus {
  bool installed = false;
  std::optional<std::string> version;
  std::string phase = "missing";
  std::uint64_t downloaded = 0;
  std::uint64_t total = kWebView2InstallerSize;
  bool can_install = false;
  std::string message = kWebView2MissingMessage;
};

json::Value serialize_webview2_runtime_status(const WebView2RuntimeStatus& status);

}  // namespace kova::update
