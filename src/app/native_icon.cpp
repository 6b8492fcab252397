/*
 * Loads a big and a small icon at sizes that fit the window's DPI, sends both to the window, and
 * only then destroys the recorded pair and records the new one. A failure before the sends returns
 * early and leaves the window and the state as they were.
 */
#include "app/native_icon.h"

#include <algorithm>

namespace kova::app {

using platform::SystemMetric;

MainWindowIconState::~MainWindowIconState() {
  for (auto icon : handles) (void)icons.destroy_icon(icon);
}

IconSizes icon_sizes_for_dpi(platform::WindowIcons& icons, std::uint32_t reported_dpi) {
  // A reported DPI below 96, including 0, counts as 96, and no metric goes below 16: a metric of 0
  // becomes 16, while 32 stays 32.
  const std::uint32_t dpi = std::max<std::uint32_t>(reported_dpi, 96);
  auto metric = [&](SystemMetric m) { return std::max(icons.system_metric_for_dpi(m, dpi), 16); };
  return {metric(SystemMetric::CxIcon), metric(SystemMetric::CyIcon),
          metric(SystemMetric::CxSmIcon), metric(SystemMetric::CySmIcon)};
}

Result<platform::IconHandle> load_window_icon(platform::WindowIcons& icons,
                                              platform::ModuleHandle module, int width,
                                              int height) {
  auto icon = icons.load_icon(module, platform::kApplicationIconResource, width, height);
  if (!icon)
    return fail("加载 Kova 图标 " + std::to_string(width) + "x" + std::to_string(height) +
                " 失败: " + platform::os_error_text(icon.error()));
  return *icon;
}

Result<void> apply_main_window_icon(platform::shell::Window& window, MainWindowIconState& state) {
  platform::WindowIcons& icons = state.icons;
  auto hwnd = window.native_handle();
  if (!hwnd) return fail(platform::os_error_text(hwnd.error()));
  auto module = icons.current_module();
  if (!module) return fail(platform::os_error_text(module.error()));
  const IconSizes sizes = icon_sizes_for_dpi(icons, icons.dpi_for_window(*hwnd));
  auto big = load_window_icon(icons, *module, sizes.big_width, sizes.big_height);
  if (!big) return std::unexpected(big.error());
  auto small = load_window_icon(icons, *module, sizes.small_width, sizes.small_height);
  // The big icon is not in the state yet, so nothing else would destroy it on this path.
  if (!small) {
    (void)icons.destroy_icon(*big);
    return std::unexpected(small.error());
  }
  // The new icons are on the window before the old ones are destroyed.
  (void)icons.send_set_icon(*hwnd, platform::IconSlot::Big, *big);
  (void)icons.send_set_icon(*hwnd, platform::IconSlot::Small, *small);
  std::lock_guard lock(state.mutex);
  // On the first call the list is empty and nothing is destroyed; the state's destructor later
  // frees the last recorded pair.
  for (auto old : state.handles) (void)icons.destroy_icon(old);
  state.handles = {*big, *small};
  return {};
}

}  // namespace kova::app
