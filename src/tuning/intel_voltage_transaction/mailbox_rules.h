#pragma once
// The OC mailbox's fixed vocabulary (MSR 0x150): the three command words in use, how a
// data word's offset reads in millivolts, the processor every exchange runs on, and the
// one platform on which the voltage code acts.
#include <cstdint>
#include <optional>
#include <span>

#include "games/cpu_sets/cpu_set_topology.h"
#include "tuning/platform_inventory.h"

namespace kova::tuning::voltage {

inline constexpr std::uint32_t kOcMailboxMsr = 0x150;
inline constexpr std::uint64_t kReadCoreCommand = 0x8000001000000000ULL;
inline constexpr std::uint64_t kReadRingCommand = 0x8000021000000000ULL;
inline constexpr std::uint64_t kWriteCoreCommand = 0x8000001100000000ULL;  // OR the data word

// Steps of 1/1024 V in bits 31:21, as millivolts.
double offset_millivolts(std::uint32_t data_word);

// The last CPU Set with the highest efficiency class (a later equal one wins); none
// for an empty list.
std::optional<games::CpuSetInfo> choose_mailbox_processor(
    std::span<const games::CpuSetInfo> cpu_sets);

// The Core i7-13700KF on the MPG Z790 EDGE WIFI (MS-7D91), whatever its BIOS: the
// machine on which the voltage SET protocol was refuted, so no new write is made there.
bool is_voltage_adapter_hardware(const PlatformBaseline& baseline);
// That machine with BIOS H.E0, exactly: the one platform the voltage records belong to.
bool is_voltage_adapter_platform(const PlatformBaseline& baseline);

}  // namespace kova::tuning::voltage
