#include "app/command_table.h"

#include <algorithm>
#include <iterator>

#include "app/operation_gate.h"
#include "app/startup_recovery.h"
#include "config/access_table.h"
#include "ipc/account_cmds.h"
#include "ipc/app_update_cmds.h"
#include "ipc/audio_analysis_cmds.h"
#include "ipc/audio_assisted_cmds.h"
#include "ipc/audio_cmds.h"
#include "ipc/audio_recording_cmds.h"
#include "ipc/audio_route_cmds.h"
#include "ipc/audio_separation_cmds.h"
#include "ipc/game_cmds.h"
#include "ipc/governor_cmds.h"
#include "ipc/hardware_cmds.h"
#include "ipc/kernel_trace_cmds.h"
#include "ipc/live_player_cmds.h"
#include "ipc/live_player_update_cmds.h"
#include "ipc/memory_cmds.h"
#include "ipc/mouse_cmds.h"
#include "ipc/measure_cmds.h"
#include "ipc/msi_cmds.h"
#include "ipc/power_plan_cmds.h"
#include "ipc/presentmon_diagnostic_cmds.h"
#include "ipc/presentmon_installer_cmds.h"
#include "ipc/probe_cmds.h"
#include "ipc/resource_measure_cmds.h"
#include "ipc/resident_cmds.h"
#include "ipc/runtime_cmds.h"
#include "ipc/shell_dialog_cmds.h"
#include "ipc/timer_cmds.h"
#include "ipc/tweak_cmds.h"
#include "ipc/tweak_compare.h"
#include "ipc/vav_game_cmds.h"

namespace kova::app {
namespace {

void append(std::vector<CommandSpec>& table, std::vector<CommandSpec> rows) {
  for (auto& row : rows) table.push_back(std::move(row));
}

}  // namespace

std::vector<CommandSpec> shell_commands() {
  return {
      {"startup_recovery_status", CommandMode::Sync,
       [](CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<StartupRecoveryState>("state");
         if (!state) return std::unexpected(state.error());
         return json::Value((*state)->value());
       }},
      // What a page opened or reloaded while a quit is kept says from its start.
      {"quit_pending_status", CommandMode::Sync,
       [](CommandInputs& in) -> Result<json::Value> {
         auto gate = in.state<OperationGate>("gate");
         if (!gate) return std::unexpected(gate.error());
         if (!(*gate)->quit_kept_until_run_ends()) return json::Value();
         return json::Value(std::string(kQuitAfterInstall));
       }},
  };
}

std::vector<CommandSpec> command_table(ProcessServices& services) {
  // All rows, in the table's order. Each owner's module appends its rows at its
  // group's place: tweaks, timer and MSI, games, runtime probes and
  // sidecar, governor, memory optimizer, frame measurement, resource sessions,
  // power plans, Intel power limits and Vav, tuning sessions, audio, accounts,
  // updates and the live-player component.
  std::vector<CommandSpec> table;
  append(table, shell_commands());
  // What the dialogs hand out in this run: the only places the page may have the
  // program write into, read from or open to the page.
  const config::PickedPlaces picked;
  append(table, ipc::shell_dialog_commands(services.platform.dialogs, services.writer, picked));
  append(table, ipc::tweak_commands(services));
  append(table, ipc::tweak_compare_commands(services));
  append(table, ipc::timer_commands(services));
  table.push_back(ipc::msi_device_manager_command(services));
  append(table, ipc::game_commands(services));
  append(table, ipc::cpu_intelligence_commands(services));
  append(table, ipc::resident_commands());
  append(table, ipc::runtime_sidecar_commands(services));
  append(table, ipc::runtime_probe_commands(services));
  append(table, ipc::background_rule_commands(services));
  append(table, ipc::governor_commands(services, picked.folders));
  append(table, ipc::memory_commands(services));
  append(table, ipc::presentmon_installer_commands(services));
  append(table, ipc::frame_sampling_commands(services));
  append(table, ipc::presentmon_diagnostic_commands(services, picked.saved));
  append(table, ipc::kernel_trace_commands(services));
  append(table, ipc::mouse_commands(services));
  append(table, ipc::resource_measure_commands(services));
  append(table, ipc::power_plan_commands(services));
  // Intel power limits and Vav.
  append(table, ipc::hardware_recovery_commands(services));
  append(table, ipc::vav_game_validation_commands(services));
  // Tuning sessions, replay and hardware commands: the candidate plan, runner and replay.
  append(table, ipc::hardware_candidate_commands());
  // Tuning sessions, replay and hardware commands: the backend action and the retired rows.
  append(table, ipc::hardware_backend_commands(services));
  // Audio: the real-time route, its endpoints, self-test and recovery open the group,
  // then the preset, binding and route-profile commands.
  append(table, ipc::audio_route_commands(services));
  append(table, ipc::audio_store_commands(services));
  // Audio: the recording, the recordings library and its storage, the waveform.
  append(table, ipc::audio_recording_commands(picked));
  // Audio: the offline jobs, candidate analysis, assisted equaliser and separation.
  append(table, ipc::audio_analysis_commands(picked));
  append(table, ipc::audio_assisted_commands());
  append(table, ipc::audio_separation_commands(picked));
  // Accounts: the account command opens the group.
  append(table, ipc::account_commands(services));
  // Updates: the application's own update opens the group.
  append(table, ipc::app_update_commands(services));
  // Updates: the live-player component, after the application's own update.
  append(table, ipc::live_player_update_commands(services));
  // Updates: the live-player host, after the component's updates.
  append(table, ipc::live_player_commands(services));
  return table;
}

}  // namespace kova::app
