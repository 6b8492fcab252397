#include "app/frame_capture.h"

#include "games/probes/running_game.h"
#include "json/record.h"
#include "measure/longframe/diagnostic_run.h"
#include "measure/presentmon/presentmon_sampling.h"
#include "measure/sorted_json.h"
#include "platform/platform.h"
#include "storage/atomic_writer.h"

namespace kova::app {
namespace {

// The game library of this process, and the lookup of the game's one running process.
class RunningGameLookup {
 public:
  RunningGameLookup(platform::Platform& platform, std::string game_id)
      : writer_(platform),
        context_(games::games_context(platform, writer_, games_state_)),
        game_id_(std::move(game_id)) {}

  measure::FindSampledGame finder() {
    return [this]() -> Result<measure::SampledGame> {
      auto found = games::probes::find_running_game_process(context_, game_id_);
      if (!found) return std::unexpected(found.error());
      return measure::SampledGame{found->game_id, found->game_name, found->pid, found->creation_time};
    };
  }

 private:
  storage::AtomicWriter writer_;
  games::GamesProcessState games_state_;
  games::GamesContext context_;
  std::string game_id_;
};

}  // namespace

Result<json::Value> sample_frames_as_json(platform::Platform& platform, const std::string& game_id,
                                          std::uint8_t seconds) {
  RunningGameLookup lookup(platform, game_id);
  auto report = measure::sample_presentmon_frames(platform, lookup.finder(), seconds);
  if (!report) return std::unexpected(report.error());
  return measure::encode_frame_sample_report(*report);
}

Result<FrameDiagnosticAnswer> run_frame_diagnostic_as_json(platform::Platform& platform, const std::string& game_id,
                                                           std::uint8_t seconds) {
  RunningGameLookup lookup(platform, game_id);
  auto run = measure::run_presentmon_diagnostic(platform, lookup.finder(), seconds);
  if (!run) return std::unexpected(run.error());
  json::Value alignment = run->alignment ? measure::with_sorted_keys(json::encode(*run->alignment)) : json::Value();
  return FrameDiagnosticAnswer{measure::serialize_diagnostic_result(run->report), std::move(alignment)};
}

}  // namespace kova::app
