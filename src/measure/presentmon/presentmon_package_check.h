#pragma once
// The three checks a PresentMon package passes before it is kept or installed: its
// exact pinned size, its pinned SHA-256 digest and its Authenticode signature.
#include <string>

#include "core/result.h"
#include "measure/presentmon/presentmon_package_pin.h"
#include "platform/files.h"

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

// A file held open for reading with read sharing only: while it is held nobody can
// write, rename or delete it, so what was checked through it is what stays on disk.
class HeldFile {
 public:
  static Result<HeldFile> open(platform::FileSystem& files, const std::string& path);
  HeldFile(HeldFile&& other) noexcept : files_(other.files_), handle_(other.handle_) { other.handle_ = {}; }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  HeldFile& operator=(HeldFile&&) = delete;
  ~HeldFile() { release(); }
  platform::FileHandle handle() const { return handle_; }
  void release();

 private:
  HeldFile(platform::FileSystem& files, platform::FileHandle handle) : files_(&files), handle_(handle) {}
  platform::FileSystem* files_;
  platform::FileHandle handle_;
};

// Checks the package held open at `path` (the path is where Authenticode reads it).
Result<void> check_held_presentmon_package(platform::Platform& platform, const PresentMonPackagePin& pin,
                                           const HeldFile& file, const std::string& path);
// Opens the file at `path`, checks it and lets it go.
Result<void> verify_presentmon_package(platform::Platform& platform, const PresentMonPackagePin& pin,
                                       const std::string& path);

}  // namespace kova::measure
