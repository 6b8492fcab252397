#include "update/live_player_launch.h"

#include "platform/paths.h"
#include "platform/sys_error.h"
#include "update/component_folder.h"
#include "update/text_rules.h"
#include "update/webview2_runtime.h"

namespace kova::update {
namespace {

constexpr const char* kBoundsInvalid = "组件布局尺寸无效";
constexpr const char* kClosing = "组件正在关闭，请等待退出后重新打开";

json::Value authorize_command(const LivePlayerSession& session) {
  return json::Value::map({{"command", "authorize"},
                           {"endpoint", text_or_null(session.endpoint)},
                           {"accessToken", text_or_null(session.access_token)}});
}

json::Value bounds_object(const HostBounds& b) {
  return json::Value::map({{"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}});
}

json::Value mode_command(bool embedded) { return json::Value::map({{"command", "mode"}, {"embedded", embedded}}); }

std::optional<std::string> startup_error_of(LivePlayerState& state) {
  std::lock_guard lock(state.startup_error_mutex);
  return state.startup_error;
}

// The host's command line, in the order it reads it.
std::vector<std::string> host_arguments(std::uint32_t own_pid, std::int64_t parent_window, const HostBounds& b,
                                        bool embedded) {
  std::vector<std::string> args{
      "--host-channel",
      "--host-pid=" + std::to_string(own_pid),
      "--parent-hwnd=" + std::to_string(parent_window),
      "--bounds=" + std::to_string(b.x) + "," + std::to_string(b.y) + "," + std::to_string(b.width) + "," +
          std::to_string(b.height),
  };
  if (!embedded) args.emplace_back("--standalone");
  args.emplace_back("--account-authorization-stdin");
  return args;
}

class Launch {
 public:
  Launch(const LivePlayerLaunchContext& context, const std::shared_ptr<LivePlayerState>& state)
      : context_(context), platform_(context.platform), state_(state), s_(*state) {}

  Result<void> operator()(const PlayerStart& start) {
    std::uint32_t pid = 0;
    {
      LockedHost host(s_);
      auto running = reap_live_player_host(host);
      if (!running) return std::unexpected(running.error());
      if (*running && s_.closing.load()) return fail(kClosing);
      if (!*running) {
        s_.ready.exchange(false);
        clear_startup_error(s_);
      }
      if (!valid_host_bounds(start.bounds)) return fail(kBoundsInvalid);
      auto session = context_.session();
      if (!session) return std::unexpected(session.error());
      if (*running) return reshow_ready_host(host, start, *session);
      auto started = start_host(host, start, *session);
      if (!started) return std::unexpected(started.error());
      pid = *started;
    }
    return await_handshake(pid);
  }

  Result<void> operator()(const PlayerMode& mode) {
    LockedHost host(s_);
    if (s_.closing.load()) return fail(kClosing);
    if (!host.slot()) return fail("组件尚未启动");
    return send_host_command(host, mode_command(mode.embedded));
  }

  Result<void> operator()(const PlayerSync& sync) {
    LockedHost host(s_);
    if (!valid_host_bounds(sync.bounds)) return fail(kBoundsInvalid);
    if (!host.slot() || s_.closing.load()) return {};
    return send_host_command(host, json::Value::map({{"command", "bounds"},
                                                     {"bounds", bounds_object(sync.bounds)},
                                                     {"visible", sync.visible},
                                                     {"selectionRevision", sync.selection_revision}}));
  }

  Result<void> operator()(const PlayerClose&) {
    LockedHost host(s_);
    return request_live_player_close(host);
  }

  Result<void> operator()(const PlayerRuntimeOfficial&) {
    auto opened = context_.open_url(std::string(kWebView2OfficialPage));
    if (!opened) return fail("打开微软 WebView2 官网失败：" + opened.error().message);
    return {};
  }

  template <class RuntimeAction>
  Result<void> operator()(const RuntimeAction& action) {
    if (!context_.runtime_action) return fail("此版本尚未提供 WebView2 运行时下载与安装");
    return context_.runtime_action(PlayerRequest(action));
  }

 private:
  Result<void> reshow_ready_host(LockedHost& host, const PlayerStart& start, const LivePlayerSession& session) {
    if (!s_.ready.load()) {
      if (auto error = startup_error_of(s_)) return fail("组件尚未就绪：" + *error);
      return fail("组件正在启动，尚未完成就绪握手");
    }
    if (auto sent = send_host_command(host, authorize_command(session)); !sent) return sent;
    auto bounds = json::Value::map({{"command", "bounds"}, {"bounds", bounds_object(start.bounds)}, {"visible", true}});
    if (auto sent = send_host_command(host, bounds); !sent) return sent;
    return send_host_command(host, mode_command(start.embedded));
  }

  // A new host, registered and handed its first line; its process id.
  Result<std::uint32_t> start_host(LockedHost& host, const PlayerStart& start, const LivePlayerSession& session) {
    auto folder = component_install_dir(platform_.environment);
    if (!folder) return std::unexpected(folder.error());
    auto intact = component_files_intact(platform_.files, *folder);
    if (!intact) return std::unexpected(intact.error());
    if (!*intact) return fail("组件未安装或文件不完整，请安装新版独立组件。");
    const WebView2Probe probe{platform_.webview2_loader, platform_.files, platform_.directories};
    auto runtime = webview2_runtime_status(probe, *folder);
    if (!runtime) return std::unexpected(runtime.error());
    if (!*runtime)
      return fail("当前组件无法使用 Microsoft WebView2；请通过播放器页面下载并安装，或联系支持。");
    auto window = context_.main_window_handle();
    if (!window) return std::unexpected(window.error());

    platform::ChildRequest request;
    request.program = platform::paths::join(*folder, "ZoroRarudiVare.exe");
    request.args = host_arguments(platform_.processes.current_process_id(), *window, start.bounds, start.embedded);
    request.working_folder = *folder;
    request.pipe_streams = true;
    request.tied_to_starter = true;
    auto child = platform_.children.start(request, platform::kCreateNoWindow);
    if (!child) return fail("启动组件失败：" + platform::os_error_text(child.error()));
    auto output = (*child)->take_stdout();
    if (!output) return fail("无法创建组件通信通道");
    if (auto errors = (*child)->take_stderr()) {
      if (auto drained = start_host_error_drain(platform_.threads, std::move(errors)); !drained) return fail(drained.error());
    }
    const std::uint32_t pid = (*child)->pid();
    s_.ready.exchange(false);
    clear_startup_error(s_);
    LivePlayerHost registered;
    registered.input = (*child)->take_stdin();
    registered.process = std::move(*child);
    host.slot() = std::move(registered);
    auto reading = start_live_player_reader(platform_.threads, state_, std::move(output), pid, context_.emit);
    if (!reading) return std::unexpected(reading.error());
    if (auto sent = send_host_command(host, authorize_command(session)); !sent) return std::unexpected(sent.error());
    return pid;
  }

  // Polls the new host until it is ready, fails, leaves or the time is up.
  Result<void> await_handshake(std::uint32_t pid) {
    platform::Clock& clock = platform_.clock;
    const std::uint64_t deadline_ns =
        clock.monotonic_ns() + static_cast<std::uint64_t>(std::chrono::nanoseconds(s_.limits.handshake).count());
    for (;;) {
      {
        LockedHost host(s_);
        auto& slot = host.slot();
        if (!slot) return fail("组件进程已退出，请检查组件诊断。");
        if (slot->pid() != pid) return fail("组件启动状态已变化，请关闭后重试。");
        auto code = slot->process->exit_code();
        if (!code) return fail(platform::os_error_text(code.error()));
        if (*code) {
          slot.reset();
          s_.closing.exchange(false);
          s_.ready.exchange(false);
          return fail("组件启动后退出（" + exit_status_text(**code) + "），请检查组件诊断和 WebView2。");
        }
        if (auto error = startup_error_of(s_)) return fail("组件启动失败：" + *error);
        if (s_.closing.load()) return fail("组件已开始关闭，未继续打开。");
        if (s_.ready.load()) return {};
      }
      if (clock.monotonic_ns() >= deadline_ns)
        return fail("组件启动超时，请检查 WebView2 和组件诊断；可关闭组件后重试。");
      clock.sleep_for(s_.limits.handshake_poll);
    }
  }

  const LivePlayerLaunchContext& context_;
  platform::Platform& platform_;
  const std::shared_ptr<LivePlayerState>& state_;
  LivePlayerState& s_;
};

}  // namespace

bool valid_host_bounds(const HostBounds& b) {
  constexpr std::int32_t kLimit = 32768;
  return b.x >= 0 && b.x <= kLimit && b.y >= 0 && b.y <= kLimit && b.width >= 1 && b.width <= kLimit &&
         b.height >= 1 && b.height <= kLimit;
}

Result<void> run_live_player_channel(const LivePlayerLaunchContext& context,
                                     const std::shared_ptr<LivePlayerState>& state, const PlayerRequest& request) {
  if (auto gate = context.check_exit_gate(); !gate) return gate;
  if (state->stopping.load()) return fail("主程序正在退出，不能再打开组件");
  return std::visit(Launch(context, state), request);
}

Result<void> push_live_player_session(LivePlayerState& state, const LivePlayerSession& session) {
  if (state.stopping.load()) return {};
  LockedHost host(state);
  if (state.closing.load() || !host.slot()) return {};
  auto code = host.slot()->process->exit_code();
  if (!code) return fail(platform::os_error_text(code.error()));
  // An exited host is left for the next reaping.
  if (*code) return {};
  return send_host_command(host, authorize_command(session));
}

}  // namespace kova::update
