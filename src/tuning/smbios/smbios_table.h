#pragma once
// The machine's raw SMBIOS data ('RSMB'): header and structure table, exactly as many
// bytes as Windows returned. Each call reads it afresh; nothing is kept.
#include <cstdint>
#include <vector>

#include "core/result.h"
#include "platform/firmware.h"

namespace kova::tuning {

inline constexpr std::uint32_t kSmbiosHeaderSize = 8;
inline constexpr std::uint32_t kSmbiosMaxSize = 4u << 20;

Result<std::vector<std::uint8_t>> read_smbios_table(platform::Firmware& firmware);

}  // namespace kova::tuning
