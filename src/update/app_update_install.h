#pragma once
// The install of a staged, verified package: judged again in full against the
// configuration of this moment, then the safe-exit restore, the session recorded for
// release and the installer handed over. Every failure leaves a retryable state; the
// installed application is never written here. The caller holds the two account
// locks and the operation gate (taken for an app update install) around the call.
#include <functional>
#include <string_view>

#include "core/result.h"
#include "json/value.h"
#include "platform/files.h"
#include "update/app_update_state.h"

namespace kova::update {

struct InstallHandOff {
  // The safe-exit restore, then the session recorded for release; the failure is the
  // restore's (or the record's) message.
  std::function<Result<void>()> prepare_exit;
  // The gate in exit restore incomplete, kept so after the guard ends.
  std::function<void()> exit_restore_failed;
  // The gate in installer hand-off.
  std::function<void()> installer_launching;
  // Starts the package's installer; on success the process ends inside the call.
  std::function<Result<void>(const AppRelease& release, std::string_view package)> launch_installer;
  // The exit flags cleared, the gate idle, the main window shown, unminimised and
  // focused; failures of the window are ignored.
  std::function<void()> launch_failed;
};

Result<UpdateStatus> install_app_update(UpdateState& state, platform::FileSystem& files,
                                        const json::Value* updater_entry, std::string_view current_version,
                                        const InstallHandOff& hand_off);

}  // namespace kova::update
