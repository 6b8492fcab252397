#pragma once
// Closes an open file of the platform's file system when the scope ends.
#include "platform/files.h"

namespace kova::platform {

struct ClosingFile {
  ClosingFile(FileSystem& files, FileHandle file) : files(files), file(file) {}
  ClosingFile(const ClosingFile&) = delete;
  ClosingFile& operator=(const ClosingFile&) = delete;
  ~ClosingFile() { (void)files.close(file); }
  FileSystem& files;
  FileHandle file;
};

}  // namespace kova::platform
