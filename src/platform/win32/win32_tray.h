#pragma once
// The notification-area icons through Shell_NotifyIconW. Their window (hidden, so the
// shell's "TaskbarCreated" broadcast reaches it and the icons come back after the
// shell restarts; it lets that broadcast and the icons' events through the message
// filter of the elevated program) and its message loop live on a thread of their
// own, started by the first icon; the icons' and menus' calls are made there. The
// events reach the icon's handlers through the delivery the application sets (its
// main thread); before one is set they are called on the tray's thread.
#include <functional>
#include <memory>

#include "platform/tray.h"

namespace kova::platform::win32 {

class Win32Tray final : public Tray {
 public:
  Win32Tray();
  ~Win32Tray() override;
  Win32Tray(const Win32Tray&) = delete;
  Win32Tray& operator=(const Win32Tray&) = delete;

  SysResult<std::shared_ptr<TrayMenuItem>> create_item(const std::string& id, const std::string& text,
                                                       bool enabled, std::optional<bool> checked) override;
  SysResult<TrayMenu> create_menu(std::vector<std::shared_ptr<TrayMenuItem>> items) override;
  SysResult<std::shared_ptr<TrayIcon>> build_icon(TrayIconSpec spec) override;
  std::shared_ptr<TrayIcon> find_icon(const std::string& id) override;

  using Delivery = std::function<void(std::function<void()> event)>;
  void deliver_through(Delivery delivery);
  // Takes every icon out of the notification area now; the shell keeps an icon whose
  // process ended without removing it until the pointer passes over it.
  void remove_icons();

  class State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kova::platform::win32
