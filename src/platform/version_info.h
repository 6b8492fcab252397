#pragma once
// File version resources (GetFileVersionInfoSizeW, GetFileVersionInfoW, VerQueryValueW).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys_error.h"

namespace kova::platform {

// VS_FIXEDFILEINFO: the record under the root block "\".
inline constexpr std::size_t kFixedFileInfoBytes = 52;

class FileVersions {
 public:
  virtual ~FileVersions() = default;
  // 0 when the file has no version resource or cannot be read.
  virtual std::uint32_t version_info_size(const std::string& path) = 0;
  // The version information, written into a zero-filled buffer of `size` bytes.
  virtual SysResult<std::vector<std::uint8_t>> version_info(const std::string& path, std::uint32_t size) = 0;
  // The value of `sub_block` ("\" for the fixed record) inside that data; nullopt
  // when the block is not there.
  virtual std::optional<std::vector<std::uint8_t>> query_value(const std::vector<std::uint8_t>& data,
                                                               const std::string& sub_block) = 0;
};

}  // namespace kova::platform
