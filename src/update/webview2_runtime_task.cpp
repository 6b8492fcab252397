#include "update/webview2_runtime_task.h"

#include <exception>

#include "update/webview2_runtime.h"

namespace kova::update {
namespace {

using Lock = std::lock_guard<std::mutex>;

// Ends the task however it ends: the task flag goes down, and a task left by an
// exception leaves its trace in the status first.
class FinishWebView2Task {
 public:
  explicit FinishWebView2Task(LivePlayerState& state) : state_(state), exceptions_(std::uncaught_exceptions()) {}
  FinishWebView2Task(const FinishWebView2Task&) = delete;
  FinishWebView2Task& operator=(const FinishWebView2Task&) = delete;
  ~FinishWebView2Task() {
    if (std::uncaught_exceptions() > exceptions_) {
      Lock lock(state_.runtime_mutex);
      state_.runtime.phase = "error";
      state_.runtime.message = "WebView2 任务意外结束，请检查状态后重试。";
    }
    state_.task_running.store(false);
  }

 private:
  LivePlayerState& state_;
  int exceptions_;
};

Result<void> run_started_task(const WebView2TaskContext& context, const WebView2InstallerContext& installer,
                              LivePlayerState& state, WebView2RuntimeAction action,
                              const std::string& component_folder) {
  platform::Platform& platform = installer.platform;
  const WebView2Probe probe{platform.webview2_loader, platform.files, platform.directories};
  auto runtime = webview2_runtime_status(probe, component_folder);
  if (!runtime) return std::unexpected(runtime.error());
  if (*runtime) return {};
  if (action == WebView2RuntimeAction::install)
    if (auto stopped = context.stop_host(); !stopped) return stopped;
  if (installer.ending.stop_requested()) return fail(kWebView2TaskStoppedByQuit);
  auto path = webview2_installer_path(installer);
  if (!path) return std::unexpected(path.error());
  {
    Lock lock(state.runtime_mutex);
    state.runtime.phase = "checking";
    state.runtime.can_install = false;
    state.runtime.total = installer.pin.size;
    state.runtime.message = "正在检查微软 WebView2 安装包。";
  }
  if (auto downloaded = download_webview2_installer(installer, *path, state); !downloaded) {
    if (installer.ending.stop_requested()) return fail(kWebView2TaskStoppedByQuit);
    return downloaded;
  }
  {
    Lock lock(state.runtime_mutex);
    state.runtime.can_install = true;
  }
  if (action == WebView2RuntimeAction::install) return run_webview2_installer(installer, *path, state, component_folder);
  Lock lock(state.runtime_mutex);
  state.runtime.phase = "downloaded";
  state.runtime.downloaded = installer.pin.size;
  state.runtime.message = "WebView2 完整安装包已校验，请点击安装。";
  return {};
}

}  // namespace

Result<void> run_webview2_runtime_task(const WebView2TaskContext& context, LivePlayerState& state,
                                       WebView2RuntimeAction action) {
  auto folder = context.component_folder();
  if (!folder) return std::unexpected(folder.error());
  // The task flag is looked at before the gate: a second task would otherwise meet
  // the gate the first one holds and never learn that a runtime task runs.
  std::shared_ptr<void> gate;
  if (state.task_running.exchange(true)) return fail(kWebView2TaskRunning);
  // Declared after the gate's slot: the flag goes down before the gate is given back.
  FinishWebView2Task finish(state);
  auto taken = context.begin_component_install();
  if (!taken) return std::unexpected(taken.error());
  gate = taken->held;
  // The task stops at a quit as at the process's ending: its status check and its
  // download are cut short, its installer's run is waited for.
  std::stop_source stop;
  std::stop_callback at_end(context.installer.ending, [&stop] { stop.request_stop(); });
  std::stop_callback at_quit(taken->quit, [&stop] { stop.request_stop(); });
  WebView2InstallerContext installer = context.installer;
  installer.ending = stop.get_token();
  installer.run_may_begin = taken->keep_quit_until_end;
  taken->let_quit_cut_short();
  auto done = run_started_task(context, installer, state, action, *folder);
  if (done) return done;
  Lock lock(state.runtime_mutex);
  state.runtime.phase = "error";
  state.runtime.message = done.error().message;
  return done;
}

Result<void> spawn_webview2_runtime_task(const WebView2TaskContext& context, LivePlayerState& state,
                                         WebView2RuntimeAction action) {
  try {
    return run_webview2_runtime_task(context, state, action);
  } catch (const std::exception& error) {
    return fail(std::string("WebView2 任务意外结束：") + error.what());
  }
}

}  // namespace kova::update
