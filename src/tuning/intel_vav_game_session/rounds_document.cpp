#include "tuning/intel_vav_game_session/rounds_document.h"

#include "storage/json_document.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_vav_transaction/vav_journals.h"

namespace kova::tuning::vav {

Result<VavGameValidationPaths> vav_game_validation_paths(platform::Environment& environment) {
  auto rounds = hardware_tuning_file_path(environment, kVavGameRoundsFile);
  if (!rounds) return std::unexpected(rounds.error());
  auto journal = hardware_tuning_file_path(environment, kVavGameSessionJournalFile);
  if (!journal) return std::unexpected(journal.error());
  return VavGameValidationPaths{*rounds, *journal};
}

std::vector<GameRoundRecord> load_vav_game_rounds(platform::Platform& platform) {
  auto paths = vav_game_validation_paths(platform.environment);
  if (!paths) return {};
  auto text = platform.files.read_file(paths->rounds);
  if (!text) return {};
  auto stored = json::decode_text<StoredRounds>(*text);
  if (!stored || stored->schema != kStoredRoundsSchema || stored->rounds.size() > kGameRoundTotal)
    return {};
  return std::move(stored->rounds);
}

Result<void> save_vav_game_rounds(platform::Environment& environment,
                                  storage::AtomicWriter& writer,
                                  const std::vector<GameRoundRecord>& rounds) {
  auto paths = vav_game_validation_paths(environment);
  if (!paths) return std::unexpected(paths.error());
  return storage::write_json_atomic(writer, paths->rounds, StoredRounds{kStoredRoundsSchema, rounds});
}

}  // namespace kova::tuning::vav
