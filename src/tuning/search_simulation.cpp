#include "tuning/search_simulation.h"

#include <cstddef>
#include <utility>

#include "tuning/offline_mode.h"

namespace kova::tuning {
namespace {

Result<SearchSimulationInput> read_simulation_input(std::string_view text) {
  return json::decode_text<SearchSimulationInput>(text);
}

constexpr OfflineMode<SearchSimulationInput, SearchSimulationReport> kSimulateMode = {
    kSearchSimulateMessages, read_simulation_input, simulate_search_session,
    json::encode<SearchSimulationReport>};

}  // namespace

Result<SearchSimulationReport> simulate_search_session(SearchSimulationInput input) {
  auto session = start_search_session(input.config);
  if (!session) return std::unexpected(session.error());
  const std::size_t total = input.outcomes.size();
  std::size_t used = 0;
  for (EvaluationOutcome& outcome : input.outcomes) {
    // Outcomes drawn after the session has ended are left over.
    if (session->status != SearchStatus::running) break;
    if (auto accepted = accept_search_outcome(*session, std::move(outcome)); !accepted)
      return std::unexpected(accepted.error());
    if (session->status == SearchStatus::paused) {
      auto resumed = resume_search_session(checkpoint_search_session(*session));
      if (!resumed) return std::unexpected(resumed.error());
      *session = std::move(*resumed);
    }
    ++used;
  }
  return SearchSimulationReport{std::move(*session), used, total - used};
}

Result<void> run_hardware_search_simulate(platform::FileSystem& files,
                                          const std::string& input_path,
                                          const std::string& output_path) {
  return run_offline_mode(files, kSimulateMode, input_path, output_path);
}

}  // namespace kova::tuning
