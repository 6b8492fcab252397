#pragma once
// Whether the live-player component has a usable WebView2 runtime: the one installed
// on the machine, or else exactly one fixed-version runtime in the component's
// "runtime\webview2" folder.
#include <optional>
#include <string>

#include "core/result.h"

#include "platform/directories.h"
#include "platform/files.h"
#include "platform/webview2_loader.h"
#include "update/live_player_state.h"

namespace kova::update {

struct WebView2Probe {
  platform::WebView2Loader& loader;
  platform::FileSystem& files;
  platform::Directories& directories;
};

// The loader's version text for the folder (nullopt: the installed runtime), when it
// reads as four dotted numbers, not all zero, and at most a channel word.
std::optional<std::string> probe_webview2_version(platform::WebView2Loader& loader,
                                                  const std::optional<std::string>& folder);

inline constexpr const char* kWebView2LookFailed = "无法查看 WebView2 运行时 ";

// The usable runtime's version, or none. A look at the fixed-version folder that fails
// is the error: a runtime that is there is never taken for none. Blocking; takes no lock.
Result<std::optional<std::string>> webview2_runtime_status(const WebView2Probe& probe,
                                                           const std::string& component_folder);

// Detects the runtime again (outside the status lock), stores what was found and
// moves the phase between "missing" and "ready" while no task runs; a copy. A look
// that failed shows no runtime, with its failure as the message.
WebView2RuntimeStatus refresh_webview2_runtime_status(const WebView2Probe& probe, LivePlayerState& state,
                                                      const std::string& component_folder);

}  // namespace kova::update
