/*
 * Builds the audio state at start-up and answers the small lookups the commands share. A step that
 * fails during the build leaves its text in the state, and the later steps still run. Afterwards
 * each lookup either takes its slot's lock and passes a stored text on unchanged, or reads the
 * data folder, which is set once here and read without a lock.
 */
#include "ipc/audio_state.h"

#include "core/text.h"
#include "engine/engine_folders.h"
#include "platform/win_path.h"

namespace kova::ipc {
namespace {

// The room QueryFullProcessImageNameW gets for the program's own path.
constexpr std::size_t kImagePathUnits = 32768;

// The full image name of this process: where the program is installed.
Result<std::string> own_image_path(platform::Processes& processes) {
  auto handle = processes.open_process(processes.current_process_id(), platform::kProcessQueryLimitedInformation);
  if (!handle) return fail(platform::os_error_text(handle.error()));
  auto path = processes.full_image_name(*handle, kImagePathUnits);
  (void)processes.close_handle(*handle);
  // Looked at only after the close above, so a failed query doesn't leave the handle open.
  if (!path) return fail(platform::os_error_text(path.error()));
  return text::utf16_to_utf8(*path);
}

}  // namespace

RecordingStorageSlot load_recording_storage(platform::Platform& platform,
                                            const std::optional<audio::CheckedPath>& data_dir) {
  if (!data_dir) return fail("音频配置目录不可用");
  auto image = own_image_path(platform.processes);
  if (!image) return fail("读取工具安装目录失败：" + image.error().message);
  // The program's folder: C:\Tools\app.exe gives C:\Tools.
  const auto installation_dir = platform::win_path::parent(*image);
  if (!installation_dir) return fail("工具安装目录不存在");
  auto storage = audio::load_recording_storage_config(platform.files, data_dir->text(), *installation_dir);
  if (!storage) return fail(format_prefixed_error(storage.error()));
  return std::move(*storage);
}

// Reads the folders and the configuration afresh, so it needs neither an AudioState nor a slot's
// lock. The reason for a failure is dropped; the caller sees just an empty list.
std::vector<std::string> known_recording_roots(platform::Platform& platform) {
  auto roots = audio::resolve_audio_data_roots(platform.environment, platform.files);
  if (!roots) return {};
  auto storage = load_recording_storage(platform, roots->roaming);
  if (!storage) return {};
  return audio::library_roots(*storage);
}

std::string audio_slot_poisoned_text(std::string_view slot_name) {
  return std::string(kAudioSlotPoisonedLead) + std::string(slot_name);
}

audio::BasicDsp RouteContext::default_route_dsp() {
  audio::BasicDsp dsp;
  dsp.preamp_db = 0.0;
  // About 0.89 of full scale, from 10^(-1/20).
  dsp.peak_ceiling_dbfs = -1.0;
  dsp.stereo_linked_dynamics = true;
  return dsp;
}

std::shared_ptr<AudioState> create_audio_state(platform::Platform& platform) {
  auto state = std::make_shared<AudioState>(platform);
  // 1. The data folder; 2. the store on it.
  if (auto roots = audio::resolve_audio_data_roots(platform.environment, platform.files)) {
    // Set before the store is opened and kept if that fails: commands that need just the folder
    // still get it, while store_error refuses the writes.
    state->audio_data_dir = roots->roaming;
    auto store = audio::Store::open({platform.files, platform.directories, platform.random, platform.clock, platform.processes},
                                    roots->roaming.text());
    if (store) {
      (*state->store.lock_even_if_poisoned()).emplace(std::move(*store));
    } else {
      state->store_error = format_prefixed_error(store.error());
    }
  } else {
    // The folder stays empty here, and the two loads below still run with it; the storage slot
    // then holds "音频配置目录不可用".
    state->store_error = format_prefixed_error(roots.error());
  }
  // 3. What an earlier route left behind.
  *state->route_recovery.lock_even_if_poisoned() =
      audio::load_route_recovery_marker(platform.files, state->audio_data_dir);
  // 5. Where recordings go (the other slots start as they were made).
  *state->recording_storage.lock_even_if_poisoned() = load_recording_storage(platform, state->audio_data_dir);
  return state;
}

Result<OfflineGateGuard> enter_offline_gate(AudioState& state) {
  if (state.exiting.load()) return fail(kAudioModuleExiting);
  auto gate = state.offline_gate.try_hold();
  if (!gate || gate->poisoned()) return fail(kOfflineGateBusy);
  // Asked again with the gate held, because shutdown may begin between the first look and the
  // hold. Without this a job could start after the exit began. Returning here destroys the guard
  // and so frees the gate.
  if (state.exiting.load()) return fail(kAudioModuleExiting);
  return std::move(*gate);
}

Result<audio::CheckedPath> audio_data_dir_required(const AudioState& state) {
  if (!state.audio_data_dir) return fail("音频数据目录不可用");
  return *state.audio_data_dir;
}

Result<audio::Uuid> parse_labeled_uuid(std::string_view label, std::string_view text) {
  std::string why;
  if (auto id = audio::parse_uuid(text, &why)) return *id;
  return fail(std::string(label) + " UUID 无效：" + why);
}

Result<std::string> recording_root_for_paths(AudioState& state) {
  auto storage = lock_audio_slot(state.recording_storage);
  if (!storage) return std::unexpected(storage.error());
  // Two results are nested: `storage` says whether the lock was had, `**storage` whether the
  // configuration was loaded, and `***storage` is the configuration itself. Both must be checked
  // before the third star.
  if (!**storage) return std::unexpected((**storage).error());
  platform::Platform& p = state.platform;
  // The slot stays held during this lookup, so a change of location waits until the root is found.
  auto root = audio::current_recording_root({p.files, p.directories, p.random, p.processes}, ***storage);
  if (!root) return fail(format_prefixed_error(root.error()));
  return std::move(*root);
}

Result<std::vector<std::string>> recording_root_for_library(AudioState& state) {
  auto storage = lock_audio_slot(state.recording_storage);
  if (!storage) return std::unexpected(storage.error());
  if (!**storage) return std::unexpected((**storage).error());
  // Worked out from the configuration alone, without the file services that the lookup of the
  // current root is given.
  return audio::library_roots(***storage);
}

}  // namespace kova::ipc
