#include "app/app_update_install.h"

#include <mutex>
#include <optional>

#include "account/session_release.h"
#include "app/main_window.h"
#include "app/operation_gate.h"
#include "app/safe_exit.h"
#include "config/app_context.h"
#include "update/app_update_actions.h"
#include "update/app_update_install.h"
#include "update/app_update_installer.h"

namespace kova::app {

Result<void> prepare_exit_for_update(const ExitSteps& steps, account::AccountApp& account_app,
                                     account::AccountState& account) {
  if (auto restored = restore_on_exit(steps); !restored) return restored;
  return account::prepare_session_release(account_app, account);
}

Result<update::UpdateStatus> install_app_update_blocking(platform::shell::AppHandle& app,
                                                         UpdateInstallServices& services) {
  auto state = app.state<update::UpdateState>();
  auto gate = app.state<OperationGate>();
  auto account = app.state<account::AccountState>();
  if (!state || !gate || !account) return fail(std::string(update::kInstallBrokeDown));
  // The order of every account request and of the release at exit.
  std::lock_guard commands(account->command_lock);
  std::lock_guard sessions(account->session_lock);
  auto begun = gate->begin_exclusive_operation(ExclusiveKind::UpdateInstall);
  if (!begun) return std::unexpected(begun.error());
  std::optional<OperationGuard> guard(std::move(*begun));
  const ExitSteps& steps = services.exit_steps;
  const update::InstallerHandOffPlatform installer{
      services.platform.files, services.platform.environment, services.platform.random,
      services.platform.processes, services.platform.shell_execute, services.end_process};
  const update::InstallHandOff hand_off{
      [&] { return prepare_exit_for_update(steps, services.account, *account); },
      [&] { mark_exit_restore_failed(*guard); }, [&] { mark_installer_launching(*guard); },
      [&](const update::AppRelease& release, std::string_view package) {
        auto launched = update::launch_update_installer(installer, release, package);
        // Handed over without the process ending: the gate stays in installer hand-off.
        if (launched) guard->disarm();
        return launched;
      },
      [&] {
        clear_exit_flags(steps);
        release_operation_guard(std::move(*guard));
        guard.reset();
        show_main_window(app);
      }};
  return update::install_app_update(*state, services.platform.files, services.updater_entry,
                                    config::kAppVersion, hand_off);
}

}  // namespace kova::app

