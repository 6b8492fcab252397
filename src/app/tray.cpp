/*
 * Puts the tray icon and its menu in place and keeps them in step with the program. The deferred
 * start waits, migrates the autostart entries and asks the scheduler on its caller's thread, then
 * posts the build to the main thread; an icon the shell did not take is offered again from a retry
 * thread. Menu and icon events come back through the handlers stored in the icon's specification.
 * Tooltip changes and retries look the icon up by its id when they run. Closures hold services by
 * reference, so it has to outlive them.
 */
#include "app/tray.h"

#include <atomic>
#include <chrono>

#include "app/autostart.h"
#include "app/main_window.h"
#include "app/operation_gate.h"
#include "app/safe_exit.h"
#include "app/startup_log.h"

namespace kova::app {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<platform::TrayIcon> find_tray(platform::Platform& platform) {
  return platform.tray.find_icon(kTrayId);
}

// The check mark shows whether the task exists, and the text is put back.
platform::SysResult<void> apply_autostart_mark(platform::TrayMenuItem& item, bool on) {
  if (auto r = item.set_checked(on); !r) return r;
  return item.set_text(kAutostartItemText);
}

// The toggle's schtasks work runs off the main thread, after any toggle still
// running; the check mark and the tooltip are set on the main thread afterwards.
void toggle_autostart(const std::shared_ptr<platform::TrayMenuItem>& item,
                      platform::shell::AppHandle& app, DesktopServices& services) {
  auto toggle = [item, app = app.share(), &services] {
    platform::Platform& platform = services.platform;
    const std::stop_token ending = services.ending;
    // The scheduler's answer, not the menu's mark, decides the direction: a task found is
    // disabled, none found is created.
    const bool earlier = query_logon_task(platform, kLogonTask, ending);
    Result<void> changed = earlier ? disable_autostart(platform, ending) : create_logon_task(platform, ending);
    std::optional<bool> now;
    if (changed) now = query_logon_task(platform, kLogonTask, ending);
    // Worked out here so that the extra query stays off the main thread. If the task was there
    // (earlier true), disabling reports success and the second query still says true, now equals
    // earlier and the toggle counts as failed.
    const bool may_fail = !changed || now == earlier;
    // The re-sync after a failure asks the scheduler once more.
    const bool resync_state = may_fail ? query_logon_task(platform, kLogonTask, ending) : false;
    (void)app->run_on_main_thread([item, app, &platform, earlier, changed, now, resync_state] {
      std::optional<std::string> failure;
      // The order matters: now holds a value only when changed succeeded, so the later branches
      // may dereference it.
      if (!changed) {
        failure = changed.error().message;
      } else if (auto marked = apply_autostart_mark(*item, *now); !marked) {
        failure = platform::os_error_text(marked.error());
      } else if (*now == earlier) {
        failure = kAutostartUnchanged;
      }
      if (!failure) {
        set_tray_tooltip(*app, platform,
                         std::string("Kova · 开机自启") + (*now ? "已开启" : "已关闭"));
        return;
      }
      // Only a failed mark leaves no fresh answer behind; it retries with the one it has.
      (void)apply_autostart_mark(*item, changed && *now != earlier ? *now : resync_state);
      set_tray_tooltip(*app, platform, "Kova · 自启设置失败: " + *failure);
    });
  };
  services.autostart_toggles->submit(std::move(toggle), [&services](std::function<void()> work) {
    services.blocking(std::move(work));
  });
}

}  // namespace

// Blocks its caller through the sleep and the scheduler's queries, so it belongs on a thread other
// than the main one.
void deferred_tray_init(platform::shell::AppHandle& app, DesktopServices& services) {
  services.platform.clock.sleep_for(100ms);
  migrate_autostart_entries(services.platform, services.error_line, services.ending);
  // Asked after the migration, so a task it just created shows checked.
  const bool autostart_on = query_logon_task(services.platform, kLogonTask, services.ending);
  (void)app.run_on_main_thread([app = app.share(), &services, autostart_on] {
    build_tray_on_main_thread(*app, services, autostart_on);
  });
}

void build_tray_on_main_thread(platform::shell::AppHandle& app, DesktopServices& services,
                               bool autostart_on) {
  if (auto built = build_tray(app, services, autostart_on); !built) {
    services.error_line("托盘初始化失败: " + built.error().message);
    return;
  }
  auto tray = find_tray(services.platform);
  if (!tray) return;
  auto added = tray->added();
  if (added) return;
  // Kept, not lost: the shell's broadcast or a later offer brings it in.
  write_startup_checkpoint(services.platform, kTrayAddRefusedTag);
  services.error_line("托盘图标暂未加入通知区域，稍后重试: " + platform::os_error_text(added.error()));
  // The retries pause between offers, so they get a thread of their own; the pause goes through
  // services.threads, the same object whose ending() the loop checks.
  auto started = services.threads->start(
      services.platform.threads, "tray-add-retry", [app = app.share(), &services] {
        retry_tray_icon_add(*app, services, [&services](std::chrono::nanoseconds duration) {
          services.threads->pause(services.platform.clock, duration);
        });
      });
  if (!started)
    services.error_line("无法创建托盘重试线程: " + platform::os_error_text(started.error()));
}

void retry_tray_icon_add(platform::shell::AppHandle& app, DesktopServices& services,
                         const std::function<void(std::chrono::nanoseconds)>& pause) {
  // Shared because a posted offer may still run after this function has returned.
  auto in = std::make_shared<std::atomic<bool>>(false);
  // The flag is set by work on the main thread, so the loop sees a success only at a later check
  // and may post further offers meanwhile. Those find the icon already added and change nothing.
  for (int offer = 0; offer < kTrayAddRetries && !in->load(); ++offer) {
    pause(kTrayAddRetryInterval);
    // Checked after the pause, since the end may have begun during it.
    if (services.threads->ending()) return;
    (void)app.run_on_main_thread([&platform = services.platform, in] {
      // No icon to find also counts as done and ends the loop: nothing is left to offer.
      auto tray = find_tray(platform);
      if (!tray || tray->added() || tray->add_again()) in->store(true);
    });
  }
}

// Returns at the first refusal, so the icon is created only with a complete menu. The item ids
// given here are the ones handle_tray_menu_event compares with.
Result<void> build_tray(platform::shell::AppHandle& app, DesktopServices& services,
                        bool autostart_on) {
  platform::Tray& tray = services.platform.tray;
  auto shell_error = [](const platform::SysError& e) { return fail(platform::os_error_text(e)); };
  auto open = tray.create_item("tray-open", "打开 Kova", true, std::nullopt);
  if (!open) return shell_error(open.error());
  auto autostart = tray.create_item("tray-autostart", kAutostartItemText, true, autostart_on);
  if (!autostart) return shell_error(autostart.error());
  auto quit_item = tray.create_item("tray-quit", "退出", true, std::nullopt);
  if (!quit_item) return shell_error(quit_item.error());
  auto menu = tray.create_menu({*open, *autostart, *quit_item});
  if (!menu) return shell_error(menu.error());
  platform::TrayIconSpec spec;
  spec.id = kTrayId;
  spec.menu = std::move(*menu);
  spec.tooltip = kTrayIdleTooltip;
  // Leaves the left click to handle_tray_icon_event, which opens the window.
  spec.menu_on_left_click = false;
  spec.on_menu_event = [item = *autostart, app = app.share(),
                        &services](const platform::TrayMenuEvent& event) {
    handle_tray_menu_event(item, *app, services, event);
  };
  spec.on_icon_event = [app = app.share()](const platform::TrayIconEvent& event) {
    handle_tray_icon_event(*app, event);
  };
  spec.on_added_late = [&platform = services.platform] { write_startup_checkpoint(platform, kTrayAddedLateTag); };
  // The default window icon is the executable's own (no icon file is named).
  spec.icon = std::string();
  if (auto icon = tray.build_icon(std::move(spec)); !icon) return shell_error(icon.error());
  return {};
}

std::string tray_status_text(const std::vector<std::string>& running_game_names) {
  if (running_game_names.empty()) return kTrayIdleTooltip;
  std::string text = "Kova · 运行中: ";
  // With the names "A" and "B" the text ends in "A、B": the separator goes before each name but the
  // first.
  for (std::size_t i = 0; i < running_game_names.size(); ++i)
    text += (i ? "、" : "") + running_game_names[i];
  return text;
}

void update_tray_status(platform::shell::AppHandle& app, platform::Platform& platform,
                        const std::vector<std::string>& running_game_names) {
  // A kept quit is said until it is carried out: the monitor's news does not replace it.
  if (auto gate = app.state<OperationGate>(); gate && gate->quit_kept_until_run_ends())
    return set_tray_tooltip(app, platform, kQuitAfterInstall);
  set_tray_tooltip(app, platform, tray_status_text(running_game_names));
}

// The text moves into the posted work, so the caller's string may go away; a refused tooltip is
// dropped.
void set_tray_tooltip(platform::shell::AppHandle& app, platform::Platform& platform,
                      std::string text) {
  (void)app.run_on_main_thread([&platform, text = std::move(text)] {
    if (auto tray = find_tray(platform)) (void)tray->set_tooltip(text);
  });
}

void handle_tray_menu_event(const std::shared_ptr<platform::TrayMenuItem>& autostart_item,
                            platform::shell::AppHandle& app, DesktopServices& services,
                            const platform::TrayMenuEvent& event) {
  if (event.id == "tray-open")
    show_main_window(app);
  else if (event.id == "tray-quit")
    begin_safe_exit(app, services);
  else if (event.id == "tray-autostart")
    toggle_autostart(autostart_item, app, services);
}

// Acting on the release alone gives one window call per click, not a second one for the press.
void handle_tray_icon_event(platform::shell::AppHandle& app, const platform::TrayIconEvent& event) {
  if (event.kind == platform::TrayIconEvent::Kind::Click &&
      event.button == platform::TrayMouseButton::Left &&
      event.state == platform::TrayButtonState::Released)
    show_main_window(app);
}

// Toggles visibility right on the calling thread, unlike the tooltip, which is posted to the main
// thread.
void refresh_tray_icon(platform::shell::AppHandle&, platform::Platform& platform) {
  if (auto tray = find_tray(platform)) {
    (void)tray->set_visible(false);
    (void)tray->set_visible(true);
  }
}

}  // namespace kova::app
