#include "ipc/hardware_cmds.h"

#include <cstdint>
#include <utility>

#include "app/startup_recovery.h"
#include "ipc/hardware_backend_action.h"
#include "ipc/retired_command.h"
#include "json/json.h"
#include "tuning/candidate_replay.h"
#include "tuning/candidate_runner.h"
#include "tuning/pawnio_installer.h"
#include "tuning/search_simulation.h"
#include "tuning/power_limit/recovery_status.h"

namespace kova::ipc {

std::vector<app::CommandSpec> hardware_recovery_commands(app::ProcessServices& services) {
  return {
      // Reads the records on every call and takes no lock; arguments are not read.
      {"hardware_tuning_recovery_status", app::CommandMode::Sync,
       [&services](app::CommandInputs& in) -> Result<json::Value> {
         auto startup = in.state<app::StartupRecoveryState>("startup");
         if (!startup) return std::unexpected(startup.error());
         platform::Platform& p = services.platform;
         return json::encode(tuning::power_limit::hardware_recovery_status(p.environment, p.files,
                                                                           (*startup)->value()));
       }},
  };
}

std::vector<app::CommandSpec> hardware_candidate_commands() {
  return {
      {"hardware_tuning_prepare", app::CommandMode::Sync,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto plan = in.required<tuning::CandidateSearchPlan>("plan");
         if (!plan) return std::unexpected(plan.error());
         auto run = tuning::prepare_candidate_run(*plan);
         if (!run) return std::unexpected(run.error());
         return json::encode(*run);
       }},
      // A refusal answers no run: the page keeps the one it sent.
      {"hardware_tuning_runner_step", app::CommandMode::Sync,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto run = in.required<tuning::CandidateTestRun>("run");
         if (!run) return std::unexpected(run.error());
         auto action = in.required<tuning::RunnerAction>("action");
         if (!action) return std::unexpected(action.error());
         auto stepped = tuning::step_candidate_runner(std::move(*run), *action);
         if (!stepped) return std::unexpected(stepped.error());
         return json::encode(*stepped);
       }},
      // The replay runs inside the command's own task.
      {"hardware_tuning_replay", app::CommandMode::Async,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto plan = in.required<tuning::CandidateSearchPlan>("plan");
         if (!plan) return std::unexpected(plan.error());
         auto outcomes = in.required<std::vector<tuning::ReplayOutcome>>("outcomes");
         if (!outcomes) return std::unexpected(outcomes.error());
         auto report = tuning::replay_candidate_outcomes(*plan, *outcomes);
         if (!report) return std::unexpected(report.error());
         return json::encode(*report);
       }},
      // The simulation runs on the dispatching thread: it is pure and linear.
      {"hardware_tuning_search_simulate", app::CommandMode::Sync,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto input = in.required<tuning::SearchSimulationInput>("input");
         if (!input) return std::unexpected(input.error());
         auto report = tuning::simulate_search_session(std::move(*input));
         if (!report) return std::unexpected(report.error());
         return json::encode(*report);
       }},
  };
}

std::vector<app::CommandSpec> hardware_backend_commands(app::ProcessServices& services) {
  using app::CommandInputs;
  using app::CommandMode;
  return {
      sensor_backend_action_command(backend_action_hardware(services)),
      {"hardware_tuning_discovery", CommandMode::Async, [](CommandInputs& in) { return retired_after<>(in); }},
      {"hardware_tuning_launch_intel_xtu", CommandMode::Async, [](CommandInputs& in) { return retired_after<>(in); }},
      // Its only input is the application handle, which is always there.
      {"hardware_tuning_open_intel_xtu_install", CommandMode::Sync,
       [](CommandInputs& in) { return retired_after<>(in); }},
      pawnio_installer_command(),
      {"hardware_tuning_sensor_preflight", CommandMode::Async, [](CommandInputs& in) { return retired_after<>(in); }},
      {"hardware_tuning_sensor_collect", CommandMode::Async,
       [](CommandInputs& in) {
         return retired_after<std::uint64_t, std::uint64_t>(in, "durationMs", "intervalMs");
       }},
      {"hardware_tuning_sensor_baseline", CommandMode::Async,
       [](CommandInputs& in) {
         return retired_after<std::uint32_t, std::uint64_t, std::uint64_t>(in, "rounds", "durationMs", "intervalMs");
       }},
  };
}

app::CommandSpec pawnio_installer_command() {
  return {"hardware_tuning_pawnio_installer", app::CommandMode::Sync,
          [](app::CommandInputs& in) -> Result<json::Value> {
            auto state = in.state<tuning::PawnIoInstallerState>("state");
            if (!state) return std::unexpected(state.error());
            auto action = in.required<tuning::PawnIoInstallerAction>("action");
            if (!action) return std::unexpected(action.error());
            return tuning::hardware_tuning_pawnio_installer(**state, *action);
          }};
}

}  // namespace kova::ipc
