#include "app/frame_capture.h"

#include "app/command_line.h"
#include "games/probes/running_game.h"
#include "measure/presentmon/presentmon_sampling.h"
#include "platform/platform.h"
#include "storage/atomic_writer.h"

namespace kova::app {
namespace {

Result<json::Value> not_available_after_bound_check(std::uint8_t seconds) {
  if (seconds < 5 || seconds > 30) return fail(kCaptureLengthMessage);
  return fail(kModeNotAvailableMessage);
}

}  // namespace

Result<json::Value> sample_frames_as_json(platform::Platform& platform, const std::string& game_id,
                                          std::uint8_t seconds) {
  storage::AtomicWriter writer(platform.files, platform.directories, platform.random);
  games::GamesProcessState games_state;
  auto context = games::games_context(platform, writer, games_state);
  const measure::FindSampledGame find_game = [&context, &game_id]() -> Result<measure::SampledGame> {
    auto found = games::probes::find_running_game_process(context, game_id);
    if (!found) return std::unexpected(found.error());
    return measure::SampledGame{found->game_id, found->game_name, found->pid, found->creation_time};
  };
  auto report = measure::sample_presentmon_frames(platform, find_game, seconds);
  if (!report) return std::unexpected(report.error());
  return measure::encode_frame_sample_report(*report);
}

Result<json::Value> run_frame_diagnostic_as_json(const std::string&, std::uint8_t seconds) {
  return not_available_after_bound_check(seconds);
}

}  // namespace kova::app
