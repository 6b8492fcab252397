#include "tuning/smbios/smbios_table.h"

namespace kova::tuning {

Result<std::vector<std::uint8_t>> read_smbios_table(platform::Firmware& firmware) {
  const auto needed = firmware.system_firmware_table(platform::kFirmwareProviderRsmb, 0, {});
  if (needed.size < kSmbiosHeaderSize || needed.size > kSmbiosMaxSize)
    return fail("GetSystemFirmwareTable 未返回有效 SMBIOS 大小");
  std::vector<std::uint8_t> buffer(needed.size, 0);
  const auto read = firmware.system_firmware_table(platform::kFirmwareProviderRsmb, 0, buffer);
  if (read.size < kSmbiosHeaderSize || read.size > buffer.size())
    return fail("GetSystemFirmwareTable 读取 SMBIOS 失败");
  const std::uint32_t table_length = std::uint32_t{buffer[4]} | std::uint32_t{buffer[5]} << 8 |
                                     std::uint32_t{buffer[6]} << 16 |
                                     std::uint32_t{buffer[7]} << 24;
  if (read.size - kSmbiosHeaderSize < table_length) return fail("SMBIOS 表长度超过返回缓冲区");
  buffer.resize(read.size);
  return buffer;
}

}  // namespace kova::tuning
