#pragma once
#include "platform/version_info.h"

namespace kova::platform::win32 {

// File version resources (version.dll, loaded when the first file is asked about).
class Win32FileVersions final : public FileVersions {
 public:
  std::uint32_t version_info_size(const std::string& path) override;
  SysResult<std::vector<std::uint8_t>> version_info(const std::string& path,
                                                    std::uint32_t size) override;
  std::optional<std::vector<std::uint8_t>> query_value(const std::vector<std::uint8_t>& data,
                                                       const std::string& sub_block) override;
};

}  // namespace kova::platform::win32
