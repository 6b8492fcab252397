#pragma once
#include "platform/directories.h"

namespace kova::platform::win32 {

class Win32Directories final : public Directories {
 public:
  SysResult<std::vector<DirectoryEntry>> list(const std::string& folder) override;
};

}  // namespace kova::platform::win32
