#include "ipc/hardware_backend_action.h"

#include <utility>

#include "app/startup_recovery.h"
#include "ipc/task_failure.h"
#include "tuning/intel_voltage_transaction/journal.h"
#include "tuning/paused_message.h"
#include "tuning/power_limit/application_restore.h"
#include "tuning/voltage_search_registry.h"

namespace kova::ipc {
namespace {

// The journal first: an unresolved voltage change is named even when the recovery
// has not passed either.
Result<void> power_limit_restore_gate(std::uint8_t startup_status,
                                      const BackendActionHardware& hardware) {
  if (hardware.voltage_journal_pending()) return fail(kVoltageJournalBlocksRestore);
  if (startup_status == static_cast<std::uint8_t>(app::RecoveryStatus::Passed)) return {};
  if (startup_status == static_cast<std::uint8_t>(app::RecoveryStatus::Failed))
    return fail(kRestoreAfterFailedRecovery);
  return fail(kRestoreBeforeRecoveryEnded);
}

Result<json::Value> run_power_limit_restore(std::uint8_t startup_status,
                                            const BackendActionHardware& hardware,
                                            const char* task_failed,
                                            const std::function<Result<std::string>()>& run) {
  if (auto gate = power_limit_restore_gate(startup_status, hardware); !gate)
    return std::unexpected(gate.error());
  // The restore's own answer passes unchanged; only an abnormal end gets the prefix.
  auto restored = as_task(task_failed, [&] { return run(); });
  if (!restored) return std::unexpected(restored.error());
  return json::Value(std::move(*restored));
}

}  // namespace

BackendActionHardware backend_action_hardware(app::ProcessServices& services) {
  return {
      [&services] { return tuning::voltage_cancel_status(services.voltage_search_registry); },
      [&services] {
        return tuning::voltage::voltage_journal_pending(services.platform.environment,
                                                        services.platform.files);
      },
      [&services] {
        return tuning::power_limit::restore_pl1_original(services.platform,
                                                         services.hardware_write_lock);
      },
      [&services] {
        return tuning::power_limit::restore_pl2_original(services.platform,
                                                         services.hardware_write_lock);
      },
  };
}

Result<json::Value> run_sensor_backend_action(const SensorBackendAction& action,
                                              std::uint8_t startup_status,
                                              const BackendActionHardware& hardware) {
  switch (action.name) {
    case BackendActionName::cancel_intel_voltage_search:
      return json::Value(hardware.cancel_voltage_search());
    case BackendActionName::restore_intel_pl2:
      return run_power_limit_restore(startup_status, hardware, kPl2RestoreTaskFailed,
                                     hardware.restore_pl2_original);
    case BackendActionName::restore_intel_power_limit:
      return run_power_limit_restore(startup_status, hardware, kPl1RestoreTaskFailed,
                                     hardware.restore_pl1_original);
    default:
      return fail(tuning::kHardwareTuningPaused);
  }
}

app::CommandSpec sensor_backend_action_command(BackendActionHardware hardware) {
  return {"hardware_tuning_sensor_backend_action", app::CommandMode::Async,
          [hardware = std::move(hardware)](app::CommandInputs& in) -> Result<json::Value> {
            auto action = in.required<SensorBackendAction>("action");
            if (!action) return std::unexpected(action.error());
            auto startup = in.state<app::StartupRecoveryState>("startup");
            if (!startup) return std::unexpected(startup.error());
            // One byte, read once, before any work starts.
            return run_sensor_backend_action(*action, (*startup)->value(), hardware);
          }};
}

}  // namespace kova::ipc
