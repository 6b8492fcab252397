#pragma once
// An open file of the platform's file system that is closed when its scope ends,
// whatever path leaves it, or earlier by close().
#include "platform/files.h"

namespace kova::platform {

class ClosingFile {
 public:
  ClosingFile(FileSystem& files, FileHandle handle) : files_(files), handle_(handle) {}
  ClosingFile(const ClosingFile&) = delete;
  ClosingFile& operator=(const ClosingFile&) = delete;
  ~ClosingFile() {
    if (handle_.valid()) (void)files_.close(handle_);
  }
  FileHandle handle() const { return handle_; }
  // Closes now, with the close's own answer.
  SysResult<void> close() {
    const FileHandle handle = handle_;
    handle_ = {};
    return files_.close(handle);
  }

 private:
  FileSystem& files_;
  FileHandle handle_;
};

}  // namespace kova::platform
