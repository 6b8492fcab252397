#pragma once
// A lock file held open without sharing: while it lives, every other opener (in this
// process or another) is refused at once, without waiting. The file itself stays.
#include <string_view>

#include "engine/checked_path.h"
#include "platform/files.h"

namespace kova::audio {

class LockFile {
 public:
  LockFile(platform::FileSystem& files, platform::FileHandle handle) : files_(&files), handle_(handle) {}
  LockFile(LockFile&& other) noexcept : files_(other.files_), handle_(other.handle_) { other.handle_ = {}; }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  LockFile& operator=(LockFile&&) = delete;
  ~LockFile() {
    if (handle_.valid()) (void)files_->close(handle_);
  }

 private:
  platform::FileSystem* files_;
  platform::FileHandle handle_;
};

// Opens (creating, never truncating) `path` for reading and writing with no sharing;
// `busy_code` with the system's text when that fails for any reason.
EngineResult<LockFile> take_lock_file(platform::FileSystem& files, const CheckedPath& path, std::string_view busy_code);

}  // namespace kova::audio
