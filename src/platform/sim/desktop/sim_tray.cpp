#include "platform/sim/desktop/sim_tray.h"

#include "core/text.h"

namespace kova::platform::sim {
namespace {

// At most 127 UTF-16 units plus the terminator; a surrogate pair is never split.
std::string fit_tooltip(const std::string& text) {
  std::u16string units = text::utf8_to_utf16(text);
  if (units.size() < kTrayTooltipUnits) return text;
  std::size_t keep = kTrayTooltipUnits - 1;
  if (keep > 0 && units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) --keep;
  units.resize(keep);
  return text::utf16_to_utf8(units);
}

}  // namespace

class SimTray::Item final : public TrayMenuItem {
 public:
  Item(SimTray& tray, SimTrayItemState state) : tray_(tray), state_(std::move(state)) {}
  // The id never changes after creation.
  const std::string& id() const override { return state_.id; }
  SysResult<void> set_checked(bool checked) override {
    if (auto code = tray_.faults_.check("SetMenuItemInfoW")) return sys_fail(*code);
    std::lock_guard lock(tray_.mutex_);
    if (!state_.checked) return sys_fail(win32::kInvalidFunction);
    state_.checked = checked;
    for (auto& [id, entry] : tray_.icons_) tray_.sync_items_locked(entry);
    return {};
  }
  SysResult<void> set_text(const std::string& text) override {
    if (auto code = tray_.faults_.check("SetMenuItemInfoW")) return sys_fail(*code);
    std::lock_guard lock(tray_.mutex_);
    state_.text = text;
    for (auto& [id, entry] : tray_.icons_) tray_.sync_items_locked(entry);
    return {};
  }
  SimTrayItemState snapshot() const { return state_; }  // under the tray's lock
  // A click on a check item flips its mark before the handler runs.
  void toggle_locked() {
    if (state_.checked) state_.checked = !*state_.checked;
  }

 private:
  SimTray& tray_;
  SimTrayItemState state_;
};

class SimTray::Icon final : public TrayIcon {
 public:
  Icon(SimTray& tray, std::string id) : tray_(tray), id_(std::move(id)) {}
  SysResult<void> set_tooltip(const std::string& text) override {
    if (auto code = tray_.faults_.check("Shell_NotifyIconW")) return sys_fail(*code);
    const std::string fitted = fit_tooltip(text);
    bool changed = false;
    {
      std::lock_guard lock(tray_.mutex_);
      auto it = tray_.icons_.find(id_);
      if (it == tray_.icons_.end()) return sys_fail(win32::kInvalidHandle);
      changed = it->second.state.tooltip != fitted;
      it->second.state.tooltip = fitted;
    }
    // The same text again leaves the tray as it was: only a change is told.
    if (changed) tray_.log("托盘 " + id_ + " 提示: " + fitted);
    return {};
  }
  SysResult<void> added() override {
    std::lock_guard lock(tray_.mutex_);
    auto it = tray_.icons_.find(id_);
    if (it == tray_.icons_.end()) return sys_fail(win32::kInvalidHandle);
    if (!it->second.state.in_notification_area) return sys_fail(it->second.refused_with);
    return {};
  }
  SysResult<void> add_again() override {
    {
      std::lock_guard lock(tray_.mutex_);
      auto it = tray_.icons_.find(id_);
      if (it == tray_.icons_.end()) return sys_fail(win32::kInvalidHandle);
      if (it->second.state.in_notification_area) return {};
    }
    std::function<void()> late;
    auto offered = tray_.offer(id_, late);
    if (late) late();
    return offered;
  }
  SysResult<void> set_visible(bool visible) override {
    if (auto code = tray_.faults_.check("Shell_NotifyIconW")) return sys_fail(*code);
    {
      std::lock_guard lock(tray_.mutex_);
      auto it = tray_.icons_.find(id_);
      if (it == tray_.icons_.end()) return sys_fail(win32::kInvalidHandle);
      it->second.state.visible = visible;
      ++it->second.state.visibility_changes;
    }
    tray_.log("托盘 " + id_ + (visible ? " 显示" : " 隐藏"));
    return {};
  }

 private:
  SimTray& tray_;
  std::string id_;
};

void SimTray::sync_items_locked(IconEntry& entry) {
  entry.state.menu.clear();
  for (const auto& item : entry.items) entry.state.menu.push_back(item->snapshot());
}

void SimTray::log(const std::string& line) {
  std::function<void(const std::string&)> out;
  {
    std::lock_guard lock(mutex_);
    out = log_;
  }
  if (out) out(line);
}

void SimTray::set_log(std::function<void(const std::string&)> log) {
  std::lock_guard lock(mutex_);
  log_ = std::move(log);
}

SysResult<std::shared_ptr<TrayMenuItem>> SimTray::create_item(const std::string& id,
                                                              const std::string& text, bool enabled,
                                                              std::optional<bool> checked) {
  if (auto code = faults_.check("CreateMenuItem")) return sys_fail(*code);
  return std::make_shared<Item>(*this, SimTrayItemState{id, text, enabled, checked});
}

SysResult<TrayMenu> SimTray::create_menu(std::vector<std::shared_ptr<TrayMenuItem>> items) {
  if (auto code = faults_.check("CreatePopupMenu")) return sys_fail(*code);
  return TrayMenu{std::move(items)};
}

SysResult<void> SimTray::offer(const std::string& id, std::function<void()>& late) {
  const auto code = faults_.check("Shell_NotifyIconW");
  bool went_in = false;
  {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return sys_fail(win32::kInvalidHandle);
    IconEntry& entry = it->second;
    ++entry.state.adds_offered;
    if (code) {
      entry.state.in_notification_area = false;
      entry.refused_with = *code;
      return sys_fail(*code);
    }
    // Refused before, in now: the one who built it hears of it.
    went_in = entry.refused_with != 0;
    entry.refused_with = 0;
    entry.state.in_notification_area = true;
    if (went_in) late = entry.on_added_late;
  }
  if (went_in) log("托盘 " + id + " 已加入通知区域");
  return {};
}

void SimTray::shell_restarted() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : icons_) ids.push_back(id);
  }
  for (const auto& id : ids) {
    std::function<void()> late;
    (void)offer(id, late);
    if (late) late();
  }
}

SysResult<std::shared_ptr<TrayIcon>> SimTray::build_icon(TrayIconSpec spec) {
  IconEntry entry;
  entry.state.id = spec.id;
  entry.state.tooltip = fit_tooltip(spec.tooltip);
  entry.state.has_icon = spec.icon.has_value();
  entry.state.menu_on_left_click = spec.menu_on_left_click;
  for (const auto& item : spec.menu.items)
    if (auto own = std::dynamic_pointer_cast<Item>(item)) entry.items.push_back(own);
  entry.on_menu_event = std::move(spec.on_menu_event);
  entry.on_icon_event = std::move(spec.on_icon_event);
  entry.on_added_late = std::move(spec.on_added_late);
  std::string line;
  {
    std::lock_guard lock(mutex_);
    sync_items_locked(entry);
    line = "托盘 " + spec.id + " 已创建, 提示: " + entry.state.tooltip + ", 菜单:";
    for (const auto& item : entry.state.menu)
      line += " [" + item.id + " " + item.text +
              (item.checked ? (*item.checked ? " ✓" : " ☐") : "") + "]";
    icons_[spec.id] = std::move(entry);
  }
  log(line);
  // A refused add keeps the icon for a later offer.
  std::function<void()> ignored;
  if (auto offered = offer(spec.id, ignored); !offered) log("托盘 " + spec.id + " 未能加入通知区域");
  return std::make_shared<Icon>(*this, spec.id);
}

std::shared_ptr<TrayIcon> SimTray::find_icon(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (!icons_.contains(id)) return nullptr;
  return std::make_shared<Icon>(*this, id);
}

std::optional<SimTrayIconState> SimTray::icon(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  if (it == icons_.end()) return std::nullopt;
  sync_items_locked(it->second);
  return it->second.state;
}

bool SimTray::choose_menu_item(const std::string& icon_id, const std::string& item_id) {
  std::function<void(const TrayMenuEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(icon_id);
    if (it == icons_.end()) return false;
    handler = it->second.on_menu_event;
    for (auto& item : it->second.items)
      if (item->id() == item_id) item->toggle_locked();
  }
  if (handler) handler(TrayMenuEvent{item_id});
  return true;
}

bool SimTray::icon_event(const std::string& icon_id, const TrayIconEvent& event) {
  std::function<void(const TrayIconEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(icon_id);
    if (it == icons_.end()) return false;
    handler = it->second.on_icon_event;
  }
  if (handler) handler(event);
  return true;
}

}  // namespace kova::platform::sim
