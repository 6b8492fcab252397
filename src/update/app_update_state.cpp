#include "update/app_update_state.h"

#include "config/app_context.h"
#include "update/text_rules.h"

namespace kova::update {
bool is_busy_update_phase(std::string_view phase) {
  return phase == app_phase::kChecking || phase == app_phase::kDownloading || phase == app_phase::kVerifying;
}

UpdateStatus new_update_status() {
  UpdateStatus status;
  status.phase = std::string(app_phase::kUnconfigured);
  status.current_version = config::kAppVersion;
  status.message = "更新发布源尚未配置。";
  return status;
}

void reset_update_state(UpdateState& state) {
  state.status = new_update_status();
  state.pending_update.reset();
  state.staged_package.reset();
  state.cancel_signal.reset();
}

UpdateStatus snapshot_update_status(const UpdateState& state) { return state.status; }

Result<std::shared_ptr<platform::HttpCancel>> begin_update_task(UpdateState& state, std::string_view phase) {
  if (is_busy_update_phase(state.status.phase)) return fail(std::string(kUpdateTaskRunning));
  state.cancel_signal = std::make_shared<platform::HttpCancel>();
  state.status.phase = std::string(phase);
  state.status.downloaded = 0;
  state.status.total.reset();
  state.status.message = phase == app_phase::kChecking ? "正在检查更新…" : "正在下载更新…";
  return state.cancel_signal;
}

UpdateStatus fail_update_task(UpdateState& state, std::string_view message) {
  state.status.phase = std::string(app_phase::kError);
  state.status.message = std::string(message);
  state.status.can_install = false;
  state.cancel_signal.reset();
  state.staged_package.reset();
  return state.status;
}

json::Value serialize_update_status(const UpdateStatus& status) {
  json::Value out = json::Value::object();
  out.push("phase", json::Value(status.phase));
  out.push("currentVersion", json::Value(status.current_version));
  out.push("version", text_or_null(status.version));
  out.push("notes", text_or_null(status.notes));
  out.push("downloaded", json::Value(status.downloaded));
  out.push("total", status.total ? json::Value(*status.total) : json::Value(nullptr));
  out.push("message", json::Value(status.message));
  out.push("canInstall", json::Value(status.can_install));
  return out;
}

bool update_install_enabled(const json::Value* updater_entry) {
  if (!updater_entry || !updater_entry->is_object()) return false;
  const json::Value* enabled = updater_entry->find("installEnabled");
  return enabled && enabled->as_bool().value_or(false);
}

}  // namespace kova::update
