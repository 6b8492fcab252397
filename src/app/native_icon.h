#pragma once
// The main window's big and small icons, loaded from the executable's own icon group
// at the sizes that suit the window's DPI. The state owns the two icons set on the
// window and destroys the pair it replaces.
#include <mutex>
#include <vector>

#include "core/result.h"
#include "platform/shell.h"
#include "platform/window_icons.h"

namespace kova::app {

struct MainWindowIconState {
  explicit MainWindowIconState(platform::WindowIcons& icons) : icons(icons) {}
  ~MainWindowIconState();
  MainWindowIconState(const MainWindowIconState&) = delete;
  MainWindowIconState& operator=(const MainWindowIconState&) = delete;

  platform::WindowIcons& icons;
  std::mutex mutex;
  // The big icon first, then the small one.
  std::vector<platform::IconHandle> handles;
};

struct IconSizes {
  int big_width, big_height, small_width, small_height;
};
IconSizes icon_sizes_for_dpi(platform::WindowIcons& icons, std::uint32_t reported_dpi);

Result<platform::IconHandle> load_window_icon(platform::WindowIcons& icons,
                                              platform::ModuleHandle module, int width, int height);
Result<void> apply_main_window_icon(platform::shell::Window& window, MainWindowIconState& state);

}  // namespace kova::app
