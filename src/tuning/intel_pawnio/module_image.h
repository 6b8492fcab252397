#pragma once
// The IntelMSR module that every new PawnIO handle is loaded with: one fixed block of
// bytes compiled into the executable and sent unchanged.
//
// The Linux build carries a stand-in of the published module's size with a stable
// digest, which the simulated driver accepts; the Windows build embeds the module as
// the PawnIO project publishes it (an open item, see the README).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kova::tuning {

inline constexpr std::size_t kPawnIoModuleSize = 5324;

std::span<const std::uint8_t> pawnio_msr_module_image();

// Its SHA-256, upper-case hex (the digest a machine is told to accept).
inline constexpr const char* kPawnIoModuleSha256 =
    "8CBD3F7A4D6517426D8098FE52F5DAAE9F4F0BEF7532730C3D37D621FE251A4B";

}  // namespace kova::tuning
