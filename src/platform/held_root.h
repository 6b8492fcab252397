#pragma once
// A folder of the program's own below a folder of the user's (the local application
// data folder, say). The user's folder is opened once as itself: a link above it (a
// profile moved to another drive) is followed there, one at its own name is refused.
// Each level below it is made when missing and opened as itself, never through a
// link, and every level stays held without delete sharing, so what is looked at,
// written, renamed or deleted by name in the last one lands in the folder that was
// checked, whatever its path leads to meanwhile.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/files.h"

namespace kova::platform {

inline constexpr const char* kOwnFolderLinked = "Kova 自己的目录经过链接或重解析点，未读写任何内容";

class HeldRoot {
 public:
  // `folder` is `root` or lies below it; a level that is a link (or a file) fails with
  // kOwnFolderLinked, others with the system's error text.
  static Result<HeldRoot> open(FileSystem& files, const std::string& root, const std::string& folder);
  HeldRoot(HeldRoot&& other) noexcept : files_(other.files_), levels_(std::move(other.levels_)) {
    other.levels_.clear();
  }
  HeldRoot(const HeldRoot&) = delete;
  HeldRoot& operator=(const HeldRoot&) = delete;
  HeldRoot& operator=(HeldRoot&&) = delete;
  ~HeldRoot();
  // The last level: `folder` itself.
  FileHandle folder() const { return levels_.back(); }

 private:
  explicit HeldRoot(FileSystem& files) : files_(&files) {}
  Result<void> take(SysResult<FileHandle> level);
  FileSystem* files_;
  std::vector<FileHandle> levels_;
};

}  // namespace kova::platform
