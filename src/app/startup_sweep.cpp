#include "app/startup_sweep.h"

#include <string>
#include <vector>

#include "account/protected_file.h"
#include "app/startup_log.h"
#include "app/stderr_line.h"
#include "engine/engine_folders.h"
#include "ipc/audio_state.h"
#include "library/recording_copies.h"
#include "recording/recording_location.h"
#include "measure/presentmon/presentmon_install.h"
#include "measure/timer/scan_probe.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/picked_save_notes.h"
#include "storage/temporary_sweep.h"
#include "update/app_update_installer.h"
#include "update/component_download.h"
#include "update/component_folder.h"
#include "update/component_switch_journal.h"
#include "update/webview2_installer.h"

namespace kova::app {
namespace {

void keep_first_failure(Result<void>& outcome, Result<void> step) {
  if (!step && outcome) outcome = std::move(step);
}

// The folders documents are written into below the data folder: the account's files,
// the local data folder (downloads, the component's journal), the audio engine's two
// folders and every recording root.
std::vector<std::string> document_folders(platform::Platform& p) {
  std::vector<std::string> folders;
  if (auto account = account::account_data_file(p.environment))
    if (auto folder = platform::paths::parent(*account)) folders.push_back(*folder);
  if (auto local = update::app_local_data_dir(p.environment)) folders.push_back(*local);
  if (auto audio = audio::resolve_audio_data_roots(p.environment, p.files)) {
    folders.push_back(audio->roaming.text());
    folders.push_back(audio->local.text());
  }
  for (auto& root : ipc::known_recording_roots(p)) folders.push_back(std::move(root));
  return folders;
}

// The staging folders of recording copies a crash cut short, in every recording root,
// and what a change of the location left in the new root it was probing or copying into.
Result<void> sweep_recording_copies(platform::Platform& p) {
  const audio::CopyServices services{p.files, p.directories, p.random, p.processes};
  Result<void> outcome;
  const auto keep = [&](audio::EngineResult<void> swept) {
    if (!swept) keep_first_failure(outcome, fail(ipc::format_prefixed_error(swept.error())));
  };
  for (const auto& root : ipc::known_recording_roots(p)) keep(audio::remove_ended_copies_staging(services, root));
  if (auto audio = audio::resolve_audio_data_roots(p.environment, p.files))
    keep(audio::remove_interrupted_storage_changes(services, audio->roaming.text()));
  return outcome;
}

// What an uninstall set aside, whatever switch is pending: it holds nothing anyone needs.
// Then the install's staging and backup siblings, once no switch is left to finish: the
// install folder is then whole and neither is needed.
Result<void> sweep_component_siblings(platform::Platform& p) {
  auto install = update::component_install_dir(p.environment);
  if (!install) return {};
  const auto parent = platform::paths::parent(*install);
  if (!parent) return {};
  Result<void> outcome = storage::remove_ended_writers_entries(p.files, p.directories, p.processes, *parent,
                                                               {update::kComponentRemovalPrefix}, &p.environment);
  auto journal = update::component_switch_journal_path(p.environment);
  if (!journal) return outcome;
  if (auto there = p.files.metadata(*journal); there || !platform::is_not_found(there.error())) return outcome;
  keep_first_failure(outcome, storage::remove_ended_writers_entries(
                                  p.files, p.directories, p.processes, *parent,
                                  {update::kComponentStagingPrefix, update::kComponentBackupPrefix}, &p.environment));
  return outcome;
}

// The result files of timer scans whose runner has ended. The folder stays: a scan
// begun meanwhile may have just made it for its child, and the next scan's runner
// removes it once empty.
Result<void> sweep_timer_scan_results(platform::Platform& p) {
  auto folder = measure::timer_scan_result_folder(p.environment);
  if (!folder) return {};
  return storage::remove_ended_writers_entries(p.files, p.directories, p.processes, *folder,
                                               {measure::kTimerScanFilePrefix}, &p.environment);
}

// The folders the user picked that a save was writing into when its process ended. One
// that cannot be reached now (a share offline) holds only temporaries: its note waits
// for a later start, and the start-up log says so.
Result<void> sweep_picked_save_folders(platform::Platform& p, const std::string& data_folder) {
  auto unreached = storage::remove_ended_picked_saves(p.files, p.processes, data_folder);
  if (!unreached) return std::unexpected(unreached.error());
  for (const auto& folder : *unreached) {
    // A note is any program's text: none of it breaks the line.
    std::string shown = folder.folder;
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    write_stderr_line(kPickedSaveFolderUnreachedLine + shown + ": " + folder.reason);
    write_startup_checkpoint(p, kPickedSaveFolderUnreachedTag);
  }
  return {};
}

}  // namespace

Result<void> sweep_ended_writers(platform::Platform& p) {
  Result<void> outcome;
  auto data = storage::app_data_dir(p.environment);
  if (data) {
    keep_first_failure(outcome, storage::remove_ended_writers_temporaries(p.files, p.directories, p.processes, *data,
                                                                                   &p.environment));
    keep_first_failure(outcome, sweep_picked_save_folders(p, *data));
  } else
    outcome = std::unexpected(data.error());
  for (const auto& folder : document_folders(p))
    keep_first_failure(outcome, storage::remove_ended_writers_temporaries(p.files, p.directories, p.processes, folder,
                                                                                   &p.environment));
  if (auto temp = p.environment.temp_folder()) {
    // The update's staged package and the folders installers were handed over from.
    keep_first_failure(outcome, storage::remove_ended_writers_entries(
                                    p.files, p.directories, p.processes, *temp,
                                    {update::kStagedUpdatePrefix, update::kInstallerFolderPrefix,
                                     update::kWebView2HandOverPrefix, measure::kPresentMonHandOverPrefix},
                                    &p.environment));
    // The live player's package keeps the name its installer step expects, without its
    // writer; at this start no download of ours can be under way.
    keep_first_failure(outcome, storage::remove_fixed_name_leftovers(p.files, p.directories, *temp,
                                                                     update::kComponentStagedPrefix,
                                                                     update::kComponentStagedUniqueLength,
                                                                     &p.environment));
  }
  keep_first_failure(outcome, sweep_recording_copies(p));
  keep_first_failure(outcome, sweep_component_siblings(p));
  keep_first_failure(outcome, sweep_timer_scan_results(p));
  return outcome;
}

}  // namespace kova::app
