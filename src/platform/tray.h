#pragma once
// The notification-area icon of the application (Shell_NotifyIconW with its popup
// menu): menu items (plain and check items), the menu, the icon with its tooltip and
// visibility, and the mouse and menu events the icon delivers. The tray belongs to
// the main thread; its handlers are called there.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys_error.h"

namespace kova::platform {

// The notification area keeps at most this many UTF-16 units of a tooltip, the
// terminator included; a longer text is cut to fit.
inline constexpr std::size_t kTrayTooltipUnits = 128;

enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Pressed, Released };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  TrayMouseButton button = TrayMouseButton::Left;
  TrayButtonState state = TrayButtonState::Released;
};

struct TrayMenuEvent {
  std::string id;
};

class TrayMenuItem {
 public:
  virtual ~TrayMenuItem() = default;
  virtual const std::string& id() const = 0;
  // Check items only; a plain item refuses with ERROR_INVALID_FUNCTION.
  virtual SysResult<void> set_checked(bool checked) = 0;
  virtual SysResult<void> set_text(const std::string& text) = 0;
};

struct TrayMenu {
  std::vector<std::shared_ptr<TrayMenuItem>> items;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual SysResult<void> set_tooltip(const std::string& text) = 0;
  virtual SysResult<void> set_visible(bool visible) = 0;
};

struct TrayIconSpec {
  std::string id;
  TrayMenu menu;
  std::string tooltip;
  // The icon image (the application's default window icon); nullopt builds none.
  std::optional<std::string> icon;
  // Whether a left click opens the menu (the shell's default is yes).
  bool menu_on_left_click = true;
  std::function<void(const TrayMenuEvent&)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // `checked` nullopt makes a plain item, a value a check item with that mark.
  virtual SysResult<std::shared_ptr<TrayMenuItem>> create_item(const std::string& id,
                                                               const std::string& text,
                                                               bool enabled,
                                                               std::optional<bool> checked) = 0;
  virtual SysResult<TrayMenu> create_menu(std::vector<std::shared_ptr<TrayMenuItem>> items) = 0;
  virtual SysResult<std::shared_ptr<TrayIcon>> build_icon(TrayIconSpec spec) = 0;
  // The icon with this id, nullptr when none was built.
  virtual std::shared_ptr<TrayIcon> find_icon(const std::string& id) = 0;
};

}  // namespace kova::platform
