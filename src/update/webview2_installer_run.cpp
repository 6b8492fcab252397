#include "platform/sys_error.h"
#include "update/webview2_installer.h"
#include "update/webview2_runtime.h"

namespace kova::update {
namespace {

using Lock = std::lock_guard<std::mutex>;

void set_message(LivePlayerState& state, std::string_view phase, std::string_view message) {
  Lock lock(state.runtime_mutex);
  if (!phase.empty()) state.runtime.phase = std::string(phase);
  state.runtime.message = std::string(message);
}

}  // namespace

Result<void> run_webview2_installer(const WebView2InstallerContext& context, const std::string& path,
                                    LivePlayerState& state, const std::string& component_folder) {
  platform::Platform& platform = context.platform;
  const WebView2Probe probe{platform.webview2_loader, platform.files, platform.directories};
  auto before = webview2_runtime_status(probe, component_folder);
  if (!before) return std::unexpected(before.error());
  if (*before) return {};
  // Checked in the folder it is started from, and held from that check until the
  // installer's process runs.
  auto held = hand_over_webview2_installer(context, path);
  if (!held) return std::unexpected(held.error());
  set_message(state, "installing", "正在安装微软 WebView2；安装范围由官方安装器与当前权限决定。");

  platform::ChildRequest request;
  request.program = held->path();
  request.args = {"/silent", "/install"};
  // Untied: a quit during the install leaves the installer to finish.
  request.tied_to_starter = false;
  const bool may_begin = !context.run_may_begin || context.run_may_begin();
  if (!may_begin || context.ending.stop_requested()) {
    held->discard();
    return fail(kWebView2InstallStoppedByQuit);
  }
  auto child = platform.children.start(request, platform::kCreateNoWindow);
  held->release();
  if (!child) {
    held->discard();
    return fail("启动微软安装器失败：" + platform::os_error_text(child.error()));
  }
  // The installer reads its own file while it runs: the copy goes once it has ended.
  // One left running at the end keeps it; the next start's sweep takes the folder.
  struct Discard {
    platform::HandOverFile& file;
    bool keep = false;
    ~Discard() {
      if (!keep) file.discard();
    }
  } discard{*held};
  const std::uint64_t started = platform.clock.monotonic_ns();
  const auto patience = static_cast<std::uint64_t>(std::chrono::nanoseconds(context.patience).count());
  std::uint32_t code = 0;
  // No time limit: the installer is waited for, never terminated. Only the process's
  // end (the session's) stops the wait; the installer runs on without us.
  while (true) {
    auto exit = (*child)->exit_code();
    if (!exit) return fail(platform::os_error_text(exit.error()));
    if (*exit) {
      code = **exit;
      break;
    }
    if (context.ending.stop_requested()) {
      discard.keep = true;
      return fail(kWebView2InstallerLeftRunning);
    }
    if (platform.clock.monotonic_ns() - started > patience)
      set_message(state, {}, "微软安装仍未结束，请等待或检查系统安装策略；未强杀安装器。");
    platform.clock.sleep_for(context.poll);
  }
  if (code != 0) return fail("微软安装器未成功结束（" + exit_status_text(code) + "），安装包已保留，可重试。");
  auto after = webview2_runtime_status(probe, component_folder);
  if (!after) return fail("微软安装器已结束，但无法确认 WebView2：" + after.error().message);
  if (!*after) return fail("微软安装器已结束，但未检测到 WebView2；请检查系统策略后重试。");
  return {};
}

}  // namespace kova::update
