#pragma once
// Window icons of the simulated desktop: the executable carries its icon group
// (unless a test removes it), every loaded icon is a live handle until destroyed,
// windows keep the icons WM_SETICON gave them, and system metrics follow the DPI as
// Windows scales them (32 and 16 pixels at 96 DPI).
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/sim/machine/fault_plan.h"
#include "platform/window_icons.h"

namespace kova::platform::sim {

struct SimIconLoad {
  std::uint32_t resource = 0;
  int width = 0;
  int height = 0;
};

class SimWindowIcons final : public WindowIcons {
 public:
  explicit SimWindowIcons(FaultPlan& faults) : faults_(faults) {}
  std::uint32_t dpi_for_window(WindowHandle window) override;
  int system_metric_for_dpi(SystemMetric metric, std::uint32_t dpi) override;
  SysResult<ModuleHandle> current_module() override;
  SysResult<IconHandle> load_icon(ModuleHandle module, std::uint32_t resource, int width,
                                  int height) override;
  SysResult<void> destroy_icon(IconHandle icon) override;
  IconHandle send_set_icon(WindowHandle window, IconSlot slot, IconHandle icon) override;

  // Test API.
  void set_window_dpi(WindowHandle window, std::uint32_t dpi);
  // Overrides one metric (a theme with other icon sizes).
  void set_metric(SystemMetric metric, int value);
  void set_icon_resource_present(bool present);
  std::vector<SimIconLoad> loads();
  std::set<std::uintptr_t> live_icons();
  IconHandle window_icon(WindowHandle window, IconSlot slot);

 private:
  FaultPlan& faults_;
  std::mutex mutex_;
  std::map<std::uintptr_t, std::uint32_t> dpi_;
  std::map<SystemMetric, int> metric_overrides_;
  bool resource_present_ = true;
  std::vector<SimIconLoad> loads_;
  std::set<std::uintptr_t> live_;
  std::map<std::pair<std::uintptr_t, int>, std::uintptr_t> window_icons_;
  std::uintptr_t next_icon_ = 0x7000;
};

}  // namespace kova::platform::sim
