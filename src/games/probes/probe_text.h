#pragma once
// How the probes and the runtime writers print what they saw: every priority as a
// name, every status code as "0x" and eight upper-case hex digits, every system
// failure as the system's message with its HRESULT.
#include <cstdint>
#include <string>

#include "platform/sys_error.h"

namespace kova::games::probes {

// A probe whose hold the exit cut short: the game's own value is back, no finding.
inline constexpr const char* kProbeHoldEndedByQuit = "应用正在退出，探针已提前放回游戏原值，未得出结论";

// 0 is "0x00000000"; a negative NTSTATUS shows its full bit pattern.
std::string format_hex_code(std::uint32_t code);
// 0x20 "Normal", 0x80 "High", any other class as its hex code.
std::string priority_class_name(std::uint32_t priority_class);
// 0 "VeryLow" .. 4 "Critical", else "Unknown(n)".
std::string io_priority_name(std::uint32_t priority);
// -15 "Idle" .. 15 "TimeCritical", else "Unknown(n)".
std::string thread_priority_name(int priority);
// 0 "Idle" .. 5 "Realtime", else "Unknown(n)".
std::string gpu_priority_class_name(std::uint32_t priority_class);
// "0x" and sixteen upper-case hex digits.
std::string format_affinity_mask(std::uint64_t mask);
// The system error text of a failed call.
std::string system_error_text(const platform::SysError& error);

}  // namespace kova::games::probes
