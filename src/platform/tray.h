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

// An icon the notification area refused when it was built (at logon the shell may not
// be ready yet) is kept: it goes in when the shell announces itself ("TaskbarCreated")
// or at `add_again`. Its tooltip and visibility changes meanwhile are kept for then.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual SysResult<void> set_tooltip(const std::string& text) = 0;
  virtual SysResult<void> set_visible(bool visible) = 0;
  // Success while the notification area holds the icon; else the error of the last
  // add it refused.
  virtual SysResult<void> added() = 0;
  // Offers a kept icon to the notification area once more (success at once when it
  // is there already).
  virtual SysResult<void> add_again() = 0;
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
  // Called, as the icon's events are, when an icon the notification area refused at
  // first has gone in after all (by `add_again` or the shell's "TaskbarCreated").
  std::function<void()> on_added_late;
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
  // Fails only when no icon is left; one the notification area refused is returned
  // and kept (its `added` tells).
  virtual SysResult<std::shared_ptr<TrayIcon>> build_icon(TrayIconSpec spec) = 0;
  // The icon with this id, nullptr when none was built.
  virtual std::shared_ptr<TrayIcon> find_icon(const std::string& id) = 0;
};

}  // namespace kova::platform
