#pragma once
// A file held open for reading with read sharing only: while it is held nobody can
// write, rename or delete it, so what was checked through it is what stays on disk
// (a verified package or installer until its program runs).
#include <string>

#include "core/result.h"
#include "platform/files.h"

namespace kova::platform {

class HeldFile {
 public:
  // The failure is the system's error text.
  static Result<HeldFile> open(FileSystem& files, const std::string& path);
  HeldFile(HeldFile&& other) noexcept : files_(other.files_), handle_(other.handle_) {
    other.handle_ = {};
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  HeldFile& operator=(HeldFile&&) = delete;
  ~HeldFile() { release(); }
  FileHandle handle() const { return handle_; }
  void release();

 private:
  HeldFile(FileSystem& files, FileHandle handle) : files_(&files), handle_(handle) {}
  FileSystem* files_;
  FileHandle handle_;
};

}  // namespace kova::platform
