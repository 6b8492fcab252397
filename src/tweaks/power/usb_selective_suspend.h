#pragma once
// `usb_selective_suspend`: USB selective suspend off in the active scheme for AC and
// DC, read with "powercfg /query" and written with powercfg, never on a copy.
#include <memory>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/platform.h"
#include "tweaks/power/active_scheme.h"
#include "tweaks/tweak.h"

namespace kova::tweaks {

inline constexpr const char* kUsbSubgroup = "2a737441-1930-4402-8d77-b2bebba308a3";
inline constexpr const char* kUsbSelectiveSuspend = "48e6b7a6-50f5-4782-a5d4-53bb8f07e226";

// The numbers of powercfg's output: per line, the text after the line's last "0x"
// (or the whole line) read as hexadecimal; lines that do not read are skipped.
std::vector<std::uint32_t> powercfg_numbers(std::string_view output);

Result<AcDcValues> read_usb_selective_suspend(platform::SystemPrograms& programs);
Result<void> write_usb_selective_suspend(platform::SystemPrograms& programs, AcDcValues values);

std::unique_ptr<Tweak> make_usb_selective_suspend(platform::Platform& platform);

}  // namespace kova::tweaks
