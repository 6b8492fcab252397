#include "tuning/intel_vav_game_session/validation_game.h"

#include "core/text.h"
#include "storage/presence.h"
#include "storage/process_identity.h"
#include "tuning/hardware_tuning_files.h"

namespace kova::tuning::vav {

Result<games::GameEntry> find_validation_game(const VavGameContext& context,
                                              const std::string& game_id) {
  auto library = games::load_game_library(context.games);
  if (!library) return std::unexpected(library.error());
  const games::GameEntry* found = nullptr;
  for (const games::GameEntry& entry : *library) {
    if (entry.id == game_id) {
      found = &entry;
      break;
    }
  }
  if (found == nullptr) return fail(kGameNotFound);
  const std::string named =
      text::ascii_lower(found->name + " " + found->process_name + " " + found->exe_path);
  if (named.find("valorant") == std::string::npos) return fail(kOnlyValorant);
  auto exe = storage::metadata_if_present(context.platform.files, found->exe_path);
  if (!exe) return fail(std::string(kValorantUnreadable) + platform::os_error_text(exe.error()));
  if (!*exe || (*exe)->is_directory) return fail(kValorantMissing);
  return *found;
}

Result<void> require_game_exited(const VavGameContext& context, const games::GameEntry& game) {
  platform::Processes& processes = context.platform.processes;
  // A snapshot that fails proves no exit.
  auto running = storage::is_process_running(processes, game.process_name + ".exe");
  if (!running) return fail(std::string(storage::kProcessListFailed) + running.error().message);
  if (*running || find_protected_game_session(processes)) return fail(kGameStillRunning);
  return {};
}

}  // namespace kova::tuning::vav
