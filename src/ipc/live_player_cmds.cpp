#include "ipc/live_player_cmds.h"

#include "account/account_endpoint.h"
#include "account/account_state.h"
#include "app/command_inputs.h"
#include "app/operation_gate.h"
#include "config/app_context.h"
#include "json/json.h"
#include "platform/sys_error.h"
#include "update/component_folder.h"
#include "update/live_player_installation.h"
#include "update/live_player_launch.h"
#include "update/live_player_stop.h"
#include "update/webview2_runtime_task.h"

namespace kova::ipc {
namespace {

// The account service's address and the signed-in session's token, or why a host
// cannot be started for them.
Result<update::LivePlayerSession> session_for_start(const account::AccountState& account) {
  auto endpoint = account::resolve_account_endpoint(config::build_app_record().component_settings);
  if (!endpoint) return std::unexpected(endpoint.error());
  if (!*endpoint) return fail("账号服务未配置，禁止启动组件。");
  auto token = account.with_session([](const std::optional<account::AccountSession>& session) {
    return session ? std::optional<std::string>(std::string(session->access_token.reveal())) : std::nullopt;
  });
  if (!token) return fail("请先登录账号后使用此功能。");
  return update::LivePlayerSession{(*endpoint)->serialized, std::move(token)};
}

Result<std::int64_t> main_window_handle(platform::shell::AppHandle& app) {
  auto window = app.get_window("main");
  if (!window) return fail("主窗口不可用");
  auto handle = window->native_handle();
  if (!handle) return fail(platform::os_error_text(handle.error()));
  return static_cast<std::int64_t>(handle->value);
}

// The download or install of the WebView2 runtime, holding the gate as a component
// install: a quit stops its check and download, and waits for its installer's run.
// The call keeps the gate until it has been answered, so a quit kept meanwhile goes on
// only once the page has the install's own outcome.
Result<void> runtime_action(app::ProcessServices& services, const std::shared_ptr<update::LivePlayerState>& state,
                            const std::shared_ptr<app::OperationGate>& gate, const update::PlayerRequest& request,
                            app::CommandInputs& in) {
  platform::Platform& platform = services.platform;
  const update::WebView2TaskContext context{
      .installer = {.platform = platform,
                    .http = platform.http,
                    .pin = update::webview2_installer_pin(
                        config::build_app_record().component_settings.find("webview2Installer")),
                    .ending = services.ending.get_token()},
      .component_folder = [&platform] { return update::component_install_dir(platform.environment); },
      .begin_component_install = [gate, &in]() -> Result<update::ComponentInstallHold> {
        auto guard = gate->begin_exclusive_operation(app::ExclusiveKind::ComponentInstall);
        if (!guard) return std::unexpected(guard.error());
        auto held = std::make_shared<app::OperationGuard>(std::move(*guard));
        in.keep_until_answered(held);
        return update::ComponentInstallHold{
            .held = held,
            .quit = held->quit_token(),
            .let_quit_cut_short = [held] { held->let_quit_cut_short(); },
            .keep_quit_until_end = [held] { return held->keep_quit_until_end(); },
        };
      },
      .stop_host = [&platform, state] { return update::stop_live_player_host(platform.clock, *state); },
  };
  const auto action = std::holds_alternative<update::PlayerRuntimeInstall>(request)
                          ? update::WebView2RuntimeAction::install
                          : update::WebView2RuntimeAction::download;
  return update::spawn_webview2_runtime_task(context, *state, action);
}

Result<json::Value> launch(app::ProcessServices& services, app::CommandInputs& in) {
  auto state = in.state<update::LivePlayerState>("state");
  if (!state) return std::unexpected(state.error());
  auto request = in.required<update::PlayerRequest>("request");
  if (!request) return std::unexpected(request.error());
  auto gate = in.state<app::OperationGate>("gate");
  if (!gate) return std::unexpected(gate.error());
  auto account = in.state<account::AccountState>("account");
  if (!account) return std::unexpected(account.error());
  platform::Platform& platform = services.platform;
  std::shared_ptr<platform::shell::AppHandle> app = in.app().share();
  const update::LivePlayerLaunchContext context{
      .platform = platform,
      .check_exit_gate = [gate = *gate] { return gate->check_exit_gate(); },
      .session = [account = *account] { return session_for_start(*account); },
      .main_window_handle = [app] { return main_window_handle(*app); },
      .open_url =
          [&platform](const std::string& url) -> Result<void> {
        auto opened = platform.dialogs.open_url(url);
        if (!opened) return fail(platform::os_error_text(opened.error()));
        return {};
      },
      // A page that is gone drops the event; the state has changed already.
      .emit = [app](const json::Value& payload) { (void)app->emit("live-player-state", json::write_compact(payload)); },
      .runtime_action = [&services, state = *state, gate = *gate, &in](const update::PlayerRequest& action) {
        return runtime_action(services, state, gate, action, in);
      },
  };
  auto done = update::run_live_player_channel(context, *state, *request);
  if (!done) return std::unexpected(done.error());
  return json::Value();
}

}  // namespace

std::vector<app::CommandSpec> live_player_commands(app::ProcessServices& services) {
  return {
      {"live_player_check_installation", app::CommandMode::Async,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<update::LivePlayerState>("state");
         if (!state) return std::unexpected(state.error());
         auto update_state = in.app().state<update::LivePlayerUpdateState>();
         if (!update_state) return fail(app::input_text::state_not_managed(in.command(), "state"));
         return update::check_live_player_installation(services.platform, **state, *update_state);
       }},
      {"live_player_launch", app::CommandMode::Async,
       [&services](app::CommandInputs& in) { return launch(services, in); }},
  };
}

std::function<Result<void>()> live_player_host_stop(platform::shell::AppHandle& app, platform::Platform& platform) {
  return [state = app.state<update::LivePlayerState>(), &platform]() -> Result<void> {
    if (!state) return {};
    return update::stop_live_player_host(platform.clock, *state);
  };
}

account::LivePlayerSessionPush live_player_session_push(platform::shell::StateRegistry& states, platform::Platform& platform) {
  auto state = states.get<update::LivePlayerState>();
  if (!state) return {};
  return [state, &platform](const std::string& endpoint, const account::SecretText& access_token) {
    const update::LivePlayerSession session{endpoint, std::string(access_token.reveal())};
    // The push waits on the host lock: it runs on the blocking pool, never in the heartbeat.
    platform.pool.submit([state, session] { (void)update::push_live_player_session(*state, session); });
  };
}

}  // namespace kova::ipc

