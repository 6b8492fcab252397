#include "platform/win32/win32_tray.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

constexpr UINT kCallbackMessage = WM_APP + 1;
constexpr UINT_PTR kLeaveTimer = 1;
constexpr UINT kLeaveCheckMs = 200;
constexpr UINT kFirstCommand = 1;
constexpr const wchar_t* kWindowClass = L"KovaNotificationArea";
constexpr std::uint32_t kGenFailure = 31;  // ERROR_GEN_FAILURE
constexpr WORD kApplicationIcon = 32512;

// At most 127 UTF-16 units plus the terminator; a surrogate pair is never split.
std::wstring fit_tooltip(const std::string& text) {
  std::wstring units = wide(text);
  if (units.size() < kTrayTooltipUnits) return units;
  std::size_t keep = kTrayTooltipUnits - 1;
  if (units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) --keep;
  units.resize(keep);
  return units;
}

// Shell_NotifyIconW says only whether it worked; a failure without a code of its own
// is reported as a general one.
std::unexpected<SysError> shell_fail() {
  const DWORD code = GetLastError();
  return sys_fail(code != 0 ? code : kGenFailure);
}

std::unexpected<SysError> user_fail() {
  const DWORD code = GetLastError();
  return sys_fail(code != 0 ? code : kGenFailure);
}

}  // namespace

class Win32Tray::State {
 public:
  class Item;
  struct Icon {
    UINT uid = 0;
    std::string id;
    HMENU menu = nullptr;
    std::vector<std::shared_ptr<Item>> items;
    HICON image = nullptr;
    bool owns_image = false;
    std::wstring tooltip;
    bool visible = true;
    bool menu_on_left_click = true;
    bool pointer_inside = false;
    // The notification area holds it; else the code of the add it refused last.
    bool in_area = false;
    std::uint32_t refused_with = 0;
    std::function<void(const TrayMenuEvent&)> on_menu_event;
    std::function<void(const TrayIconEvent&)> on_icon_event;
    std::function<void()> on_added_late;
  };

  ~State() { stop(); }

  SysResult<void> start();
  void stop();
  void remove_icons();
  SysResult<void> add(TrayIconSpec spec);
  bool has_icon(const std::string& id) {
    std::lock_guard lock(mutex_);
    return uid_of_locked(id) != 0;
  }
  SysResult<void> set_tooltip(const std::string& id, const std::string& text);
  SysResult<void> set_visible(const std::string& id, bool visible);
  SysResult<void> added(const std::string& id);
  SysResult<void> add_again(const std::string& id);
  void set_delivery(Delivery delivery) {
    std::lock_guard lock(mutex_);
    delivery_ = std::move(delivery);
  }

  std::mutex mutex_;  // the icons, the items' texts and marks, the delivery

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l);
  void run_loop(std::promise<SysResult<HWND>>& ready);
  NOTIFYICONDATAW notify_data(const Icon& icon, UINT flags) const;
  UINT uid_of_locked(const std::string& id) const;
  void on_icon_message(WPARAM w, LPARAM l);
  void on_leave_check();
  void show_menu(UINT uid, int x, int y);
  // Under the tray's lock: NIM_ADD of an icon, NIM_MODIFY when the add is refused (the
  // icon may be in all the same), then NIM_SETVERSION; an icon that goes in after a
  // refusal puts its late-add callback in `late`.
  bool offer_locked(Icon& icon, std::vector<std::function<void()>>& late);
  void add_all_again();
  void deliver(std::function<void()> call);

  std::mutex start_mutex_;
  std::thread thread_;
  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  std::map<UINT, Icon> icons_;
  UINT next_uid_ = 1;
  Delivery delivery_;
};

// A menu item; where it is placed in a menu, its changes are made there too.
class Win32Tray::State::Item final : public TrayMenuItem {
 public:
  Item(std::shared_ptr<State> state, std::string id, std::string text, bool enabled,
       std::optional<bool> checked)
      : state_(std::move(state)), id_(std::move(id)), text_(wide(text)), enabled_(enabled), checked_(checked) {}
  const std::string& id() const override { return id_; }
  SysResult<void> set_checked(bool checked) override {
    std::lock_guard lock(state_->mutex_);
    if (!checked_) return sys_fail(kInvalidFunction);
    checked_ = checked;
    return apply_locked(MIIM_STATE);
  }
  SysResult<void> set_text(const std::string& text) override {
    std::lock_guard lock(state_->mutex_);
    text_ = wide(text);
    return apply_locked(MIIM_STRING);
  }
  // Under the tray's lock.
  SysResult<void> append_locked(HMENU menu, UINT command) {
    if (!AppendMenuW(menu, MF_STRING, command, text_.c_str())) return user_fail();
    placements_.push_back({menu, command});
    return apply_locked(MIIM_STATE);
  }
  // A choice of a check item flips its mark before the handler hears of it.
  void toggle_locked() {
    if (!checked_) return;
    checked_ = !*checked_;
    (void)apply_locked(MIIM_STATE);
  }
  void forget_menu_locked(HMENU menu) { std::erase_if(placements_, [menu](const auto& p) { return p.menu == menu; }); }

 private:
  struct Placement {
    HMENU menu;
    UINT command;
  };
  SysResult<void> apply_locked(UINT mask) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = mask;
    info.fState = (enabled_ ? MFS_ENABLED : MFS_DISABLED) | (checked_.value_or(false) ? MFS_CHECKED : MFS_UNCHECKED);
    info.dwTypeData = text_.data();
    for (const auto& p : placements_)
      if (!SetMenuItemInfoW(p.menu, p.command, FALSE, &info)) return user_fail();
    return {};
  }

  std::shared_ptr<State> state_;
  std::string id_;
  std::wstring text_;
  bool enabled_;
  std::optional<bool> checked_;
  std::vector<Placement> placements_;
};

namespace {

class Win32TrayIcon final : public TrayIcon {
 public:
  Win32TrayIcon(std::shared_ptr<Win32Tray::State> state, std::string id)
      : state_(std::move(state)), id_(std::move(id)) {}
  SysResult<void> set_tooltip(const std::string& text) override { return state_->set_tooltip(id_, text); }
  SysResult<void> set_visible(bool visible) override { return state_->set_visible(id_, visible); }
  SysResult<void> added() override { return state_->added(id_); }
  SysResult<void> add_again() override { return state_->add_again(id_); }

 private:
  std::shared_ptr<Win32Tray::State> state_;
  std::string id_;
};

}  // namespace

SysResult<void> Win32Tray::State::start() {
  std::lock_guard lock(start_mutex_);
  if (window_) return {};
  std::promise<SysResult<HWND>> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] { run_loop(ready); });
  auto window = started.get();
  if (!window) {
    thread_.join();
    return std::unexpected(window.error());
  }
  window_ = *window;
  return {};
}

void Win32Tray::State::run_loop(std::promise<SysResult<HWND>>& ready) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &State::window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return ready.set_value(user_fail());
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // A top-level window that is never shown: a message-only one would not hear the
  // shell's broadcast.
  HWND window = CreateWindowExW(0, kWindowClass, L"Kova", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, this);
  if (!window) return ready.set_value(user_fail());
  // The program runs elevated and the shell does not: Windows drops a message of a
  // process of lower integrity unless the window lets it through. Without these the
  // shell's broadcast after a restart and the icon's own events would never arrive.
  for (const UINT message : {taskbar_created_, kCallbackMessage})
    if (message != 0) ChangeWindowMessageFilterEx(window, message, MSGFLT_ALLOW, nullptr);
  ready.set_value(window);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void Win32Tray::State::remove_icons() {
  std::lock_guard lock(mutex_);
  for (auto& [uid, icon] : icons_) {
    NOTIFYICONDATAW data = notify_data(icon, 0);
    Shell_NotifyIconW(NIM_DELETE, &data);
    for (auto& item : icon.items) item->forget_menu_locked(icon.menu);
    DestroyMenu(icon.menu);
    if (icon.owns_image) DestroyIcon(icon.image);
  }
  icons_.clear();
}

void Win32Tray::State::stop() {
  std::lock_guard start_lock(start_mutex_);
  if (!window_) return;
  remove_icons();
  PostMessageW(window_, WM_CLOSE, 0, 0);
  thread_.join();
  window_ = nullptr;
}

LRESULT CALLBACK Win32Tray::State::window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE)
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
  auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (state) {
    if (message == kCallbackMessage) {
      state->on_icon_message(w, l);
      return 0;
    }
    if (message == WM_TIMER && w == kLeaveTimer) {
      state->on_leave_check();
      return 0;
    }
    if (state->taskbar_created_ != 0 && message == state->taskbar_created_) {
      state->add_all_again();
      return 0;
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
  }
  return DefWindowProcW(window, message, w, l);
}

NOTIFYICONDATAW Win32Tray::State::notify_data(const Icon& icon, UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = icon.uid;
  data.uFlags = flags | (flags & NIF_TIP ? NIF_SHOWTIP : 0) | (flags != 0 && icon.image ? NIF_ICON : 0);
  data.uCallbackMessage = kCallbackMessage;
  data.hIcon = icon.image;
  wcsncpy(data.szTip, icon.tooltip.c_str(), std::size(data.szTip) - 1);
  data.dwState = icon.visible ? 0 : NIS_HIDDEN;
  data.dwStateMask = NIS_HIDDEN;
  data.uVersion = NOTIFYICON_VERSION_4;
  return data;
}

UINT Win32Tray::State::uid_of_locked(const std::string& id) const {
  for (const auto& [uid, icon] : icons_)
    if (icon.id == id) return uid;
  return 0;
}

SysResult<void> Win32Tray::State::add(TrayIconSpec spec) {
  Icon icon;
  icon.id = spec.id;
  icon.tooltip = fit_tooltip(spec.tooltip);
  icon.menu_on_left_click = spec.menu_on_left_click;
  icon.on_menu_event = std::move(spec.on_menu_event);
  icon.on_icon_event = std::move(spec.on_icon_event);
  icon.on_added_late = std::move(spec.on_added_late);
  if (spec.icon) {
    // An icon file where one is named, else the executable's own application icon
    // (resource 32512) at the notification area's size, else the system's.
    const int edge_x = GetSystemMetrics(SM_CXSMICON), edge_y = GetSystemMetrics(SM_CYSMICON);
    if (!spec.icon->empty())
      icon.image = static_cast<HICON>(
          LoadImageW(nullptr, wide(*spec.icon).c_str(), IMAGE_ICON, edge_x, edge_y, LR_LOADFROMFILE));
    if (!icon.image)
      icon.image = static_cast<HICON>(
          LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kApplicationIcon), IMAGE_ICON, edge_x, edge_y, 0));
    icon.owns_image = icon.image != nullptr;
    if (!icon.image) icon.image = LoadIconW(nullptr, IDI_APPLICATION);
  }
  icon.menu = CreatePopupMenu();
  if (!icon.menu) return user_fail();
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < spec.menu.items.size(); ++i) {
    auto item = std::dynamic_pointer_cast<Item>(spec.menu.items[i]);
    if (!item) continue;
    if (auto appended = item->append_locked(icon.menu, kFirstCommand + static_cast<UINT>(i)); !appended) {
      for (auto& placed : icon.items) placed->forget_menu_locked(icon.menu);
      item->forget_menu_locked(icon.menu);
      DestroyMenu(icon.menu);
      return std::unexpected(appended.error());
    }
    icon.items.push_back(item);
  }
  // A second icon of the same id takes the first one's place.
  if (const UINT earlier = uid_of_locked(spec.id)) {
    Icon& old = icons_[earlier];
    NOTIFYICONDATAW data = notify_data(old, 0);
    Shell_NotifyIconW(NIM_DELETE, &data);
    for (auto& item : old.items) item->forget_menu_locked(old.menu);
    DestroyMenu(old.menu);
    if (old.owns_image) DestroyIcon(old.image);
    icons_.erase(earlier);
  }
  icon.uid = next_uid_++;
  // A refused add keeps the icon: the notification area may not be there yet.
  std::vector<std::function<void()>> late;
  offer_locked(icon, late);
  const UINT uid = icon.uid;
  icons_.emplace(uid, std::move(icon));
  return {};
}

bool Win32Tray::State::offer_locked(Icon& icon, std::vector<std::function<void()>>& late) {
  NOTIFYICONDATAW data = notify_data(icon, NIF_MESSAGE | NIF_TIP | NIF_STATE);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) {
    const std::uint32_t code = shell_fail().error().code;
    // A refused add may have put the icon in all the same (one that timed out at a
    // busy logon), and a shell that still holds it (its broadcast came without a
    // restart) refuses the add: either takes a change. An icon that takes none is out.
    icon.in_area = Shell_NotifyIconW(NIM_MODIFY, &data);
    if (!icon.in_area) {
      icon.refused_with = code;
      return false;
    }
  }
  // Every add is followed by the version its clicks are read in (the id in the high
  // word of lParam); without it the shell sends the old form.
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  // Refused before, in now: the one who built it hears of it.
  if (icon.refused_with != 0 && icon.on_added_late) late.push_back(icon.on_added_late);
  icon.refused_with = 0;
  icon.in_area = true;
  return true;
}

SysResult<void> Win32Tray::State::set_tooltip(const std::string& id, const std::string& text) {
  std::lock_guard lock(mutex_);
  const UINT uid = uid_of_locked(id);
  if (uid == 0) return sys_fail(kInvalidHandle);
  Icon& icon = icons_[uid];
  std::wstring fitted = fit_tooltip(text);
  // The same text again leaves the icon as it was.
  if (fitted == icon.tooltip) return {};
  icon.tooltip = std::move(fitted);
  if (!icon.in_area) return {};  // kept for its add
  NOTIFYICONDATAW data = notify_data(icon, NIF_TIP);
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return shell_fail();
  return {};
}

SysResult<void> Win32Tray::State::set_visible(const std::string& id, bool visible) {
  std::lock_guard lock(mutex_);
  const UINT uid = uid_of_locked(id);
  if (uid == 0) return sys_fail(kInvalidHandle);
  Icon& icon = icons_[uid];
  icon.visible = visible;
  if (!icon.in_area) return {};  // kept for its add
  NOTIFYICONDATAW data = notify_data(icon, NIF_STATE);
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return shell_fail();
  return {};
}

SysResult<void> Win32Tray::State::added(const std::string& id) {
  std::lock_guard lock(mutex_);
  const UINT uid = uid_of_locked(id);
  if (uid == 0) return sys_fail(kInvalidHandle);
  const Icon& icon = icons_[uid];
  if (!icon.in_area) return sys_fail(icon.refused_with);
  return {};
}

SysResult<void> Win32Tray::State::add_again(const std::string& id) {
  std::vector<std::function<void()>> late;
  SysResult<void> outcome;
  {
    std::lock_guard lock(mutex_);
    const UINT uid = uid_of_locked(id);
    if (uid == 0) return sys_fail(kInvalidHandle);
    Icon& icon = icons_[uid];
    if (!icon.in_area && !offer_locked(icon, late)) outcome = sys_fail(icon.refused_with);
  }
  for (auto& call : late) deliver(std::move(call));
  return outcome;
}

// The shell came (back): explorer restarted, or the notification area is ready after
// a logon. It knows none of the icons, those it refused before included.
void Win32Tray::State::add_all_again() {
  std::vector<std::function<void()>> late;
  {
    std::lock_guard lock(mutex_);
    for (auto& [uid, icon] : icons_) offer_locked(icon, late);
  }
  for (auto& call : late) deliver(std::move(call));
}

void Win32Tray::State::deliver(std::function<void()> call) {
  Delivery delivery;
  {
    std::lock_guard lock(mutex_);
    delivery = delivery_;
  }
  if (delivery)
    delivery(std::move(call));
  else
    call();
}

// NOTIFYICON_VERSION_4: the low word of l is the event, its high word the icon, and w
// the pointer's position.
void Win32Tray::State::on_icon_message(WPARAM w, LPARAM l) {
  const UINT event = LOWORD(l);
  const UINT uid = HIWORD(l);
  const int x = static_cast<short>(LOWORD(w));
  const int y = static_cast<short>(HIWORD(w));
  using Kind = TrayIconEvent::Kind;
  std::vector<TrayIconEvent> events;
  auto click = [&](TrayMouseButton button, TrayButtonState state) {
    events.push_back({Kind::Click, button, state});
  };
  bool menu = false;
  std::function<void(const TrayIconEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(uid);
    if (it == icons_.end()) return;
    Icon& icon = it->second;
    handler = icon.on_icon_event;
    switch (event) {
      case WM_LBUTTONDOWN: click(TrayMouseButton::Left, TrayButtonState::Pressed); break;
      case WM_LBUTTONUP:
        click(TrayMouseButton::Left, TrayButtonState::Released);
        menu = icon.menu_on_left_click;
        break;
      case WM_RBUTTONDOWN: click(TrayMouseButton::Right, TrayButtonState::Pressed); break;
      case WM_RBUTTONUP: click(TrayMouseButton::Right, TrayButtonState::Released); break;
      case WM_MBUTTONDOWN: click(TrayMouseButton::Middle, TrayButtonState::Pressed); break;
      case WM_MBUTTONUP: click(TrayMouseButton::Middle, TrayButtonState::Released); break;
      case WM_LBUTTONDBLCLK: events.push_back({Kind::DoubleClick, TrayMouseButton::Left}); break;
      case WM_RBUTTONDBLCLK: events.push_back({Kind::DoubleClick, TrayMouseButton::Right}); break;
      case WM_MBUTTONDBLCLK: events.push_back({Kind::DoubleClick, TrayMouseButton::Middle}); break;
      case WM_CONTEXTMENU: menu = true; break;
      case WM_MOUSEMOVE:
        if (!icon.pointer_inside) {
          icon.pointer_inside = true;
          events.push_back({Kind::Enter});
          // The shell tells no leave: the pointer is looked for until it is gone.
          SetTimer(window_, kLeaveTimer, kLeaveCheckMs, nullptr);
        }
        events.push_back({Kind::Move});
        break;
      default: break;
    }
  }
  if (handler)
    for (const auto& e : events) deliver([handler, e] { handler(e); });
  if (menu) show_menu(uid, x, y);
}

void Win32Tray::State::on_leave_check() {
  POINT pointer{};
  GetCursorPos(&pointer);
  std::vector<std::function<void(const TrayIconEvent&)>> left;
  bool anyone_inside = false;
  {
    std::lock_guard lock(mutex_);
    for (auto& [uid, icon] : icons_) {
      if (!icon.pointer_inside) continue;
      NOTIFYICONIDENTIFIER which{};
      which.cbSize = sizeof which;
      which.hWnd = window_;
      which.uID = uid;
      RECT area{};
      if (SUCCEEDED(Shell_NotifyIconGetRect(&which, &area)) && PtInRect(&area, pointer)) {
        anyone_inside = true;
        continue;
      }
      icon.pointer_inside = false;
      left.push_back(icon.on_icon_event);
    }
  }
  if (!anyone_inside) KillTimer(window_, kLeaveTimer);
  for (auto& handler : left)
    if (handler) deliver([handler] { handler(TrayIconEvent{TrayIconEvent::Kind::Leave}); });
}

// The menu opens at the pointer; the window comes to the front first, or the menu
// would not close when the user clicks elsewhere.
void Win32Tray::State::show_menu(UINT uid, int x, int y) {
  HMENU menu = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(uid);
    if (it == icons_.end()) return;
    menu = it->second.menu;
  }
  SetForegroundWindow(window_);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  const UINT command = static_cast<UINT>(
      TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, x, y,
                       window_, nullptr));
  PostMessageW(window_, WM_NULL, 0, 0);
  if (command < kFirstCommand) return;
  std::function<void(const TrayMenuEvent&)> handler;
  std::string item_id;
  {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(uid);
    if (it == icons_.end()) return;
    const std::size_t index = command - kFirstCommand;
    if (index >= it->second.items.size()) return;
    auto& item = it->second.items[index];
    item->toggle_locked();
    item_id = item->id();
    handler = it->second.on_menu_event;
  }
  if (handler) deliver([handler, item_id] { handler(TrayMenuEvent{item_id}); });
}

Win32Tray::Win32Tray() : state_(std::make_shared<State>()) {}

Win32Tray::~Win32Tray() { state_->stop(); }

SysResult<std::shared_ptr<TrayMenuItem>> Win32Tray::create_item(const std::string& id, const std::string& text,
                                                                bool enabled, std::optional<bool> checked) {
  return std::make_shared<State::Item>(state_, id, text, enabled, checked);
}

SysResult<TrayMenu> Win32Tray::create_menu(std::vector<std::shared_ptr<TrayMenuItem>> items) {
  return TrayMenu{std::move(items)};
}

SysResult<std::shared_ptr<TrayIcon>> Win32Tray::build_icon(TrayIconSpec spec) {
  if (auto started = state_->start(); !started) return std::unexpected(started.error());
  std::string id = spec.id;
  if (auto added = state_->add(std::move(spec)); !added) return std::unexpected(added.error());
  return std::make_shared<Win32TrayIcon>(state_, std::move(id));
}

std::shared_ptr<TrayIcon> Win32Tray::find_icon(const std::string& id) {
  if (!state_->has_icon(id)) return nullptr;
  return std::make_shared<Win32TrayIcon>(state_, id);
}

void Win32Tray::deliver_through(Delivery delivery) { state_->set_delivery(std::move(delivery)); }

void Win32Tray::remove_icons() { state_->remove_icons(); }

}  // namespace kova::platform::win32
