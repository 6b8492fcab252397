#pragma once
// The notification area of the simulated desktop: a model of the icons, their menus
// and tooltips that the tests read and drive (clicks, menu choices). The tooltip is
// cut to the notification area's limit as Windows cuts it. On the Linux desktop the
// tray is not drawn: with a log writer every change becomes one line.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/machine/fault_plan.h"
#include "platform/tray.h"

namespace kova::platform::sim {

struct SimTrayItemState {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<bool> checked;  // nullopt: a plain item
};

struct SimTrayIconState {
  std::string id;
  std::vector<SimTrayItemState> menu;
  std::string tooltip;
  bool visible = true;
  bool has_icon = false;
  bool menu_on_left_click = true;
  int visibility_changes = 0;
  // The notification area holds it (an add it refused keeps it out until offered again).
  bool in_notification_area = true;
  int adds_offered = 0;
};

class SimTray final : public Tray {
 public:
  explicit SimTray(FaultPlan& faults) : faults_(faults) {}
  SysResult<std::shared_ptr<TrayMenuItem>> create_item(const std::string& id,
                                                       const std::string& text, bool enabled,
                                                       std::optional<bool> checked) override;
  SysResult<TrayMenu> create_menu(std::vector<std::shared_ptr<TrayMenuItem>> items) override;
  SysResult<std::shared_ptr<TrayIcon>> build_icon(TrayIconSpec spec) override;
  std::shared_ptr<TrayIcon> find_icon(const std::string& id) override;

  // Test API. The events call the icon's handlers on the calling thread (the tests'
  // stand-in for the main thread).
  std::optional<SimTrayIconState> icon(const std::string& id);
  bool choose_menu_item(const std::string& icon_id, const std::string& item_id);
  bool icon_event(const std::string& icon_id, const TrayIconEvent& event);
  // The shell came (back) and broadcast "TaskbarCreated": every icon is offered to the
  // notification area again, as the Windows tray offers them ("Shell_NotifyIconW"
  // faults refuse an offer).
  void shell_restarted();
  // Every change becomes one line through `log` (the Linux desktop's stand-in for
  // drawing the tray).
  void set_log(std::function<void(const std::string&)> log);

 private:
  class Item;
  class Icon;
  struct IconEntry {
    SimTrayIconState state;
    std::vector<std::shared_ptr<Item>> items;
    std::function<void(const TrayMenuEvent&)> on_menu_event;
    std::function<void(const TrayIconEvent&)> on_icon_event;
    std::function<void()> on_added_late;
    std::uint32_t refused_with = 0;
  };
  void log(const std::string& line);
  // Offers the icon of `id` to the notification area (NIM_ADD); its late-add callback
  // when it went in after a refusal.
  SysResult<void> offer(const std::string& id, std::function<void()>& late);
  void sync_items_locked(IconEntry& entry);

  FaultPlan& faults_;
  std::mutex mutex_;
  std::map<std::string, IconEntry> icons_;
  std::function<void(const std::string&)> log_;
};

}  // namespace kova::platform::sim
