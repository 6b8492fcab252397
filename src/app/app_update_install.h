#pragma once
// The application update's install as the shell runs it on the blocking pool: both
// account locks for the whole run, the operation gate for an app update install, the
// staged package judged again, the safe exit's restore and the session recorded for
// release, then the installer hand-off, after which the process ends.
#include <functional>

#include "account/account_app.h"
#include "account/account_state.h"
#include "app/exit_steps.h"
#include "core/result.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "update/app_update_state.h"

namespace kova::app {

struct UpdateInstallServices {
  platform::Platform& platform;
  const ExitSteps& exit_steps;
  account::AccountApp account;
  // The configuration's "updater" entry; null when absent.
  const json::Value* updater_entry;
  // Ends the process once the installer runs.
  std::function<void(int code)> end_process;
};

// The safe exit's restore, then the session recorded for release; a failed restore
// answers its message and leaves the session alone. The caller holds both account
// locks.
Result<void> prepare_exit_for_update(const ExitSteps& steps, account::AccountApp& account_app,
                                     account::AccountState& account);

// Takes the account's command lock and session lock (in that order, waiting), then
// the gate; answers the status, or the refusal of the gate or of the install.
Result<update::UpdateStatus> install_app_update_blocking(platform::shell::AppHandle& app,
                                                         UpdateInstallServices& services);

}  // namespace kova::app
