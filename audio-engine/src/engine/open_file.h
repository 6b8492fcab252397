#pragma once
// An open file handle that is closed when its scope ends, whatever path leaves it.
#include "platform/files.h"

namespace kova::audio {

class OpenFile {
 public:
  OpenFile(platform::FileSystem& files, platform::FileHandle handle) : files_(files), handle_(handle) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (handle_.valid()) (void)files_.close(handle_);
  }
  platform::FileHandle handle() const { return handle_; }
  // Closes now, with the close's own answer.
  platform::SysResult<void> close() {
    const platform::FileHandle handle = handle_;
    handle_ = {};
    return files_.close(handle);
  }

 private:
  platform::FileSystem& files_;
  platform::FileHandle handle_;
};

}  // namespace kova::audio
