#include "engine/lock_file.h"

#include "engine/owned_paths.h"

namespace kova::audio {

EngineResult<LockFile> take_lock_file(platform::FileSystem& files, const CheckedPath& path,
                                      std::string_view busy_code) {
  auto handle = open_owned_path(files, path, platform::FileRights{.read = true, .write = true},
                                platform::FileRights{}, platform::Disposition::open_always);
  if (!handle) return engine_fail(std::string(busy_code), platform::os_error_text(handle.error()));
  return LockFile(files, *handle);
}

}  // namespace kova::audio
