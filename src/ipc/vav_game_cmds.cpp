#include "ipc/vav_game_cmds.h"

#include <memory>
#include <string>

#include "app/startup_recovery.h"
#include "ipc/encoded_answer.h"
#include "json/json.h"
#include "measure/presentmon/presentmon_sample_state.h"
#include "tuning/intel_vav_game_session/round_closing.h"
#include "tuning/intel_vav_game_session/session_status.h"
#include "tuning/paused_message.h"

namespace kova::ipc {
namespace {

namespace vav = tuning::vav;
using app::CommandInputs;
using app::CommandMode;

// Runs `operation` with the session context of one call.
template <class Operation>
auto with_context(app::ProcessServices& services, Operation operation) {
  auto games = games::games_context(services.platform, services.writer, services.games_state);
  const vav::VavGameContext context{services.platform, services.writer,
                                    services.hardware_write_lock, games};
  return operation(context);
}

bool recovery_passed(const app::StartupRecoveryState& startup) {
  return startup.value() == static_cast<std::uint8_t>(app::RecoveryStatus::Passed);
}

// Finish and abort: the session state, then the start-up state; the operation only
// after a passed recovery.
template <class Operation>
app::CommandSpec gated_row(std::string_view name, app::ProcessServices& services,
                           const char* refusal, Operation operation) {
  return {name, CommandMode::Async,
          [&services, refusal, operation](CommandInputs& in) -> Result<json::Value> {
            auto state = in.state<vav::IntelVavGameValidationState>("state");
            if (!state) return std::unexpected(state.error());
            auto startup = in.state<app::StartupRecoveryState>("startup");
            if (!startup) return std::unexpected(startup.error());
            if (!recovery_passed(**startup)) return fail(refusal);
            return answer(with_context(services, [&](const vav::VavGameContext& context) {
              return operation(context, **state);
            }));
          }};
}

}  // namespace

// Status, finish, abort and reset wait for the session lock (finish and abort may
// also wait for the hardware write lock) and touch the disk: they run on the blocking
// pool.
std::vector<app::CommandSpec> vav_game_validation_commands(app::ProcessServices& services) {
  return {
      {"game_vav_validation_status", CommandMode::Async,
       [&services](CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<vav::IntelVavGameValidationState>("state");
         if (!state) return std::unexpected(state.error());
         return json::encode(vav::vav_game_validation_status_report(services.platform, **state));
       }},
      gated_row("game_vav_validation_finish", services, kFinishBeforeRecovery,
                [](const vav::VavGameContext& context, vav::IntelVavGameValidationState& state) {
                  return vav::finish_vav_game_round(context, state);
                }),
      gated_row("game_vav_validation_abort", services, kAbortBeforeRecovery,
                [](const vav::VavGameContext& context, vav::IntelVavGameValidationState& state) {
                  return vav::abort_vav_game_round(context, state);
                }),
      {"game_vav_validation_reset", CommandMode::Async,
       [&services](CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<vav::IntelVavGameValidationState>("state");
         if (!state) return std::unexpected(state.error());
         return answer(with_context(services, [&](const vav::VavGameContext& context) {
           return vav::reset_vav_game_validation(context, **state);
         }));
       }},
      {"game_vav_validation_start", CommandMode::Sync,
       [](CommandInputs& in) -> Result<json::Value> {
         auto game_id = in.required<std::string>("gameId");
         if (!game_id) return std::unexpected(game_id.error());
         auto state = in.state<vav::IntelVavGameValidationState>("state");
         if (!state) return std::unexpected(state.error());
         auto startup = in.state<app::StartupRecoveryState>("startup");
         if (!startup) return std::unexpected(startup.error());
         return fail(tuning::kHardwareTuningPaused);
       }},
      {"game_vav_validation_capture", CommandMode::Sync,
       [](CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<vav::IntelVavGameValidationState>("state");
         if (!state) return std::unexpected(state.error());
         auto presentmon = in.state<measure::PresentMonSampleState>("presentmon");
         if (!presentmon) return std::unexpected(presentmon.error());
         return fail(tuning::kHardwareTuningPaused);
       }},
  };
}

}  // namespace kova::ipc
