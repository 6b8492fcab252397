#pragma once
// Four single-setting tweaks that can all return to the Windows default without a
// snapshot: disable_bg_apps (background apps off for every user), presentation_mode
// (full-screen presentation behaviour of games), audio_enhance_off (the multimedia
// scheduler's reserve at its lowest, 10 %) and memory_compression_off (through the
// MMAgent cmdlets of PowerShell).
#include <memory>
#include <string>

#include "platform/children.h"
#include "platform/registry.h"
#include "tweaks/tweak.h"

namespace kova::tweaks {

// PowerShell below the system directory (tweaks/powershell.h says how it is started).
inline constexpr const char* kPowerShell = "WindowsPowerShell\\v1.0\\powershell.exe";
inline constexpr const char* kMemoryCompressionQuery = "Get-MMAgent | Select-Object -ExpandProperty MemoryCompression";
inline constexpr const char* kDisableCompression = "Disable-MMAgent -MemoryCompression";
inline constexpr const char* kEnableCompression = "Enable-MMAgent -MemoryCompression";

std::unique_ptr<Tweak> make_disable_bg_apps(platform::Registry& registry);
std::unique_ptr<Tweak> make_presentation_mode(platform::Registry& registry);
std::unique_ptr<Tweak> make_audio_enhance_off(platform::Registry& registry);
std::unique_ptr<Tweak> make_memory_compression_off(platform::SystemPrograms& programs);

}  // namespace kova::tweaks
