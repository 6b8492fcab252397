#include "app/command_table.h"

#include <algorithm>
#include <iterator>

#include "app/command_line.h"
#include "app/startup_recovery.h"
#include "ipc/msi_cmds.h"
#include "ipc/timer_cmds.h"
#include "ipc/tweak_cmds.h"

namespace kova::app {
namespace {

// Commands the dispatcher answers itself.
std::vector<CommandSpec> dispatcher_commands() {
  return {
      {"startup_recovery_status", CommandMode::Sync,
       [](CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<StartupRecoveryState>("state");
         if (!state) return std::unexpected(state.error());
         return json::Value((*state)->value());
       }},
      {"hardware_tuning_open_intel_xtu_install", CommandMode::Sync,
       [](CommandInputs&) -> Result<json::Value> { return fail(kHardwareTuningRetiredMessage); }},
  };
}

}  // namespace

std::vector<CommandSpec> command_table(ProcessServices& services) {
  std::vector<CommandSpec> table = dispatcher_commands();
  table.push_back(ipc::msi_device_manager_command(services));
  std::ranges::move(ipc::timer_commands(services), std::back_inserter(table));
  std::ranges::move(ipc::tweak_commands(services), std::back_inserter(table));
  return table;
}

}  // namespace kova::app
