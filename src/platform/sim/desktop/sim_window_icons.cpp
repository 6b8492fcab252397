/*
 * Answers the DPI, metric, module and icon calls from in-memory tables that one mutex guards.
 * Where a call can be made to fail, the fault plan is asked first, under the Win32 function's
 * name, so a planned failure leaves the tables as they were. A caller goes from a window's DPI to
 * a scaled metric, then to load_icon, which issues a handle, and to send_set_icon, which files it
 * by window and slot. The set of live handles and the icons held by windows are separate:
 * destroying an icon does not clear a slot that still names it.
 */
#include "platform/sim/desktop/sim_window_icons.h"

namespace kova::platform::sim {
namespace {
constexpr std::uintptr_t kModuleBase = 0x140000000;
}

std::uint32_t SimWindowIcons::dpi_for_window(WindowHandle window) {
  if (window.value == 0) return 0;
  std::lock_guard lock(mutex_);
  auto it = dpi_.find(window.value);
  return it == dpi_.end() ? 96 : it->second;
}

int SimWindowIcons::system_metric_for_dpi(SystemMetric metric, std::uint32_t dpi) {
  std::lock_guard lock(mutex_);
  // An override is returned as given at every DPI; it is not scaled.
  if (auto it = metric_overrides_.find(metric); it != metric_overrides_.end()) return it->second;
  const int base = (metric == SystemMetric::CxIcon || metric == SystemMetric::CyIcon) ? 32 : 16;
  // Division comes last and drops the fraction: 16 pixels at 120 DPI give 1920 / 96 = 20, and at
  // 100 DPI 1600 / 96 = 16.
  return static_cast<int>(base * dpi / 96);
}

SysResult<ModuleHandle> SimWindowIcons::current_module() {
  if (auto code = faults_.check("GetModuleHandleW")) return sys_fail(*code);
  return ModuleHandle{kModuleBase};
}

SysResult<IconHandle> SimWindowIcons::load_icon(ModuleHandle module, std::uint32_t resource,
                                                int width, int height) {
  if (auto code = faults_.check("LoadImageW")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  // Recorded before the module and resource checks, so loads() also lists attempts that those
  // checks refuse.
  loads_.push_back({resource, width, height});
  if (module.value != kModuleBase) return sys_fail(win32::kModNotFound);
  if (!resource_present_ || resource != kApplicationIconResource)
    return sys_fail(win32::kResourceTypeNotFound);
  const std::uintptr_t handle = next_icon_;
  // Handles run 0x7000, 0x7004 and so on and are not reissued, so a destroyed one stays invalid.
  next_icon_ += 4;
  live_.insert(handle);
  return IconHandle{handle};
}

SysResult<void> SimWindowIcons::destroy_icon(IconHandle icon) {
  if (auto code = faults_.check("DestroyIcon")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  if (!live_.erase(icon.value)) return sys_fail(win32::kInvalidHandle);
  return {};
}

IconHandle SimWindowIcons::send_set_icon(WindowHandle window, IconSlot slot, IconHandle icon) {
  std::lock_guard lock(mutex_);
  // A slot used for the first time starts at 0, which makes the returned previous icon the null
  // handle.
  auto& held = window_icons_[{window.value, static_cast<int>(slot)}];
  const IconHandle previous{held};
  held = icon.value;
  return previous;
}

void SimWindowIcons::set_window_dpi(WindowHandle window, std::uint32_t dpi) {
  std::lock_guard lock(mutex_);
  dpi_[window.value] = dpi;
}

void SimWindowIcons::set_metric(SystemMetric metric, int value) {
  std::lock_guard lock(mutex_);
  metric_overrides_[metric] = value;
}

void SimWindowIcons::set_icon_resource_present(bool present) {
  std::lock_guard lock(mutex_);
  resource_present_ = present;
}

std::vector<SimIconLoad> SimWindowIcons::loads() {
  std::lock_guard lock(mutex_);
  return loads_;
}

std::set<std::uintptr_t> SimWindowIcons::live_icons() {
  std::lock_guard lock(mutex_);
  return live_;
}

IconHandle SimWindowIcons::window_icon(WindowHandle window, IconSlot slot) {
  std::lock_guard lock(mutex_);
  auto it = window_icons_.find({window.value, static_cast<int>(slot)});
  return IconHandle{it == window_icons_.end() ? 0 : it->second};
}

}  // namespace kova::platform::sim
