#include "update/live_player_installation.h"

#include "update/component_folder.h"
#include "update/component_inventory.h"
#include "update/component_status.h"
#include "update/text_rules.h"
#include "update/webview2_runtime.h"

namespace kova::update {

Result<json::Value> check_live_player_installation(platform::Platform& platform, LivePlayerState& state,
                                                   LivePlayerUpdateState& update_state) {
  auto folder = component_install_dir(platform.environment);
  if (!folder) return std::unexpected(folder.error());
  // Shown only: files that cannot be looked at show as not installed, and the update
  // status below says why.
  const auto intact = component_files_intact(platform.files, *folder);
  const bool installed = intact.value_or(false);
  bool running = false;
  {
    LockedHost host(state);
    auto reaped = reap_live_player_host(host);
    if (!reaped) return std::unexpected(reaped.error());
    running = *reaped;
  }
  if (!running) {
    state.ready.exchange(false);
    clear_startup_error(state);
  }
  ComponentUpdateStatus update;
  {
    std::lock_guard lock(update_state.mutex);
    update = update_state.status;
  }
  auto pending = check_pending_component_backup(platform.files, platform.directories, *folder);
  if (!pending) return std::unexpected(pending.error());
  // Only the copy says so: the stored status keeps its own phase.
  if (*pending) set_component_update_error(update, **pending);
  if (!intact) set_component_update_error(update, intact.error().message);
  // Shown only, as the files are: a version that cannot be read is none, and says why.
  const auto read_version = read_component_version(platform.files, *folder);
  if (!read_version) set_component_update_error(update, read_version.error().message);
  const auto version = read_version.value_or(std::nullopt);
  const bool ready = running && state.ready.load();
  json::Value runtime;
  if (installed) {
    const WebView2Probe probe{platform.webview2_loader, platform.files, platform.directories};
    runtime = serialize_webview2_runtime_status(refresh_webview2_runtime_status(probe, state, *folder));
  }
  std::optional<std::string> startup_error;
  {
    std::lock_guard lock(state.startup_error_mutex);
    startup_error = state.startup_error;
  }
  return json::Value::object({
      {"installed", installed},
      {"version", text_or_null(version)},
      {"running", running},
      {"ready", ready},
      {"startupError", text_or_null(startup_error)},
      {"update", serialize_component_update_status(update)},
      {"runtime", std::move(runtime)},
  });
}

}  // namespace kova::update
