#pragma once
// The WebView2 runtime actions of `live_player_launch`: download the verified
// installer, or download it if needed and install it. One task at a time, each
// holding the operation gate as a component install for its whole run.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "core/result.h"
#include "update/live_player_state.h"
#include "update/webview2_installer.h"

namespace kova::update {

enum class WebView2RuntimeAction { download, install };

inline constexpr const char* kWebView2TaskRunning = "WebView2 任务正在进行，请等待。";
inline constexpr const char* kWebView2TaskStoppedByQuit = "Kova 正在退出，WebView2 任务已停止。";

// The operation gate as a runtime task holds it (as a component install).
struct ComponentInstallHold {
  // Dropping it gives the gate back.
  std::shared_ptr<void> held;
  // Fires when a quit asks the task to stop.
  std::stop_token quit;
  // From here a quit stops the task: its status check and download.
  std::function<void()> let_quit_cut_short;
  // From here a quit waits for the installer's run to end; false when a quit has
  // already asked the task to stop.
  std::function<bool()> keep_quit_until_end;
};

struct WebView2TaskContext {
  WebView2InstallerContext installer;
  // The component's folder (its fixed-version runtime is looked for there).
  std::function<Result<std::string>()> component_folder;
  // Takes the operation gate as a component install.
  std::function<Result<ComponentInstallHold>()> begin_component_install;
  // Asks the running host to close and waits for it (never kills it).
  std::function<Result<void>()> stop_host;
};

// Nothing on success, or the message the status also shows (a refusal before the
// task began leaves the status as it was).
Result<void> run_webview2_runtime_task(const WebView2TaskContext& context, LivePlayerState& state,
                                       WebView2RuntimeAction action);

// The same, with a failure of the task's own code turned into a message.
Result<void> spawn_webview2_runtime_task(const WebView2TaskContext& context, LivePlayerState& state,
                                         WebView2RuntimeAction action);

}  // namespace kova::update
