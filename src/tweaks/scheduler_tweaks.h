#pragma once
// Machine-wide scheduler and heap tweaks under HKLM: win32_priority_high (Win32
// priority separation 38, short variable quanta with a foreground boost) and fth_off
// (the fault-tolerant heap off, after letting its service clear what it recorded).
#include <memory>

#include "platform/children.h"
#include "platform/registry.h"
#include "tweaks/tweak.h"

namespace kova::tweaks {

std::unique_ptr<Tweak> make_win32_priority_high(platform::Registry& registry);
std::unique_ptr<Tweak> make_fth_off(platform::Registry& registry, platform::SystemPrograms& programs);

}  // namespace kova::tweaks
