#include "engine/engine_folders.h"

#include "platform/win_path.h"

namespace kova::audio {

EngineResult<CheckedPath> engine_data_dir(platform::Environment& environment, platform::FileSystem& files,
                                          platform::KnownFolder folder_id) {
  auto folder = environment.known_folder_path(folder_id);
  if (!folder) return engine_fail("user_directory_unavailable", folder.error().message);
  const std::string path =
      platform::win_path::join(platform::win_path::join(*folder, "Brumel"), "audio-positioning");
  return check_safe_path(files, path);
}

EngineResult<AudioDataRoots> resolve_audio_data_roots(platform::Environment& environment,
                                                      platform::FileSystem& files) {
  auto roaming = engine_data_dir(environment, files, platform::KnownFolder::RoamingAppData);
  if (!roaming) return std::unexpected(roaming.error());
  auto local = engine_data_dir(environment, files, platform::KnownFolder::LocalAppData);
  if (!local) return std::unexpected(local.error());
  return AudioDataRoots{std::move(*roaming), std::move(*local)};
}

}  // namespace kova::audio
