/*
 * Checks start-up window handling on a simulated machine: turning off the main window's context
 * menu, keeping a hidden start hidden, turning a close request into a hide, and feeding the main
 * window's events to its memory target. The tests build a ShellCore, call the hook directly and
 * then read what it left behind: the last tag in the start-up log, the reported window states, the
 * tray's log lines or the web view's memory level. Times are taken from the fixture's clock.
 */
#include "app/setup_hook.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/startup_log.h"
#include "app/window_memory.h"
#include "platform/shell/shell_core.h"
#include "support/sim_test.h"

namespace kova::app {
namespace {

using platform::shell::NativeWindows;
using platform::shell::ShellCore;

class SetupHookTest : public testing::SimTest {
 protected:
  // A core built on this thread: window operations run at once, as on the main thread.
  std::shared_ptr<ShellCore> core_with(std::vector<std::string> labels, bool visible = false,
                                       NativeWindows native = NativeWindows::Simulated) {
    platform::shell::AppConfig config;
    for (auto& l : labels) config.windows.push_back({.label = l, .visible = visible});
    return std::make_shared<ShellCore>(std::vector<std::string>{"kova"}, config, platform::shell::Hooks{}, states_,
                                       native);
  }
  // Only the log's last line counts, so cases that share one machine don't see each other's tags.
  // The tag is the text after the last space; a line without a space comes back whole, since npos
  // + 1 wraps to 0, and an empty log gives an empty string.
  std::string last_tag() {
    std::stringstream in(testing::read_host_file(host().temp_folder() + "/" + kStartupLogName));
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last.substr(last.rfind(' ') + 1);
  }
  platform::shell::StateRegistry states_;
};

TEST_F(SetupHookTest, ContextMenuOutcomes) {
  struct Case {
    std::vector<std::string> windows;
    bool web_view_keeps_menu;
    const char* tag;
    NativeWindows native = NativeWindows::Simulated;
  };
  // The label has to match exactly: "Main" counts as missing just as "settings" does.
  const Case cases[] = {
      {{"main"}, false, "context_menu_disabled"},
      {{"main"}, true, "context_menu_disable_failed"},
      {{"settings"}, false, "context_menu_window_missing"},
      {{"Main"}, false, "context_menu_window_missing"},
      // The page in the user's browser (no native window of ours): its menu is not ours.
      {{"main"}, false, "context_menu_disable_failed", NativeWindows::Created},
  };
  for (const auto& c : cases) {
    auto core = core_with(c.windows, false, c.native);
    core->set_context_menu_locked(c.web_view_keeps_menu);
    disable_main_context_menu(*core, platform());
    EXPECT_EQ(last_tag(), c.tag) << c.windows[0];
  }
}

TEST_F(SetupHookTest, HiddenStartHidesSixteenTimesThenRefreshesTheTrayFourTimes) {
  auto core = core_with({"main"}, true);
  // Gets one entry for each report of an invisible window, repeats included: the window is already
  // hidden after the first, yet all sixteen are counted.
  std::vector<std::uint64_t> hides;
  const auto start = clock_.monotonic_ns();
  core->observe_windows([&](const platform::shell::WindowState& w) {
    if (!w.visible) hides.push_back(clock_.monotonic_ns() - start);
  });
  platform::TrayIconSpec tray;
  tray.id = "brumel-tray";
  ASSERT_TRUE(host().tray().build_icon(tray));
  std::vector<std::uint64_t> refreshes;
  host().tray().set_log([&](const std::string& line) {
    if (line.ends_with(" 显示")) refreshes.push_back((clock_.monotonic_ns() - start) / 100'000'000);
  });
  enforce_hidden_start(*core, platform());
  ASSERT_EQ(hides.size(), 16u);
  // Fifteen sleeps lie between the first hide and the sixteenth, so 1.5 s means 100 ms each on
  // average.
  EXPECT_EQ(hides.back(), 1'500'000'000u);  // the sleep follows each hide
  // Tenths of a second, rounded down by the integer division above: 31 is 3.1 s after the start,
  // and the later gaps are about 3, 6 and 10 s.
  EXPECT_EQ(refreshes, (std::vector<std::uint64_t>{31, 61, 121, 221}));
  EXPECT_TRUE(host().tray().icon("brumel-tray")->visible);
  EXPECT_FALSE(core->window_state("main")->visible);
}

TEST_F(SetupHookTest, EveryWindowsCloseRequestIsPreventedAndHidesIt) {
  for (const char* label : {"main", "settings"}) {
    auto core = core_with({label}, true);
    platform::shell::WindowEvent event{platform::shell::WindowEventKind::CloseRequested};
    on_window_event(*core, *core->get_window(label), event);
    EXPECT_TRUE(event.close_prevented);
    EXPECT_FALSE(core->window_state(label)->visible);
  }
  auto core = core_with({"main"}, true);
  platform::shell::WindowEvent moved{platform::shell::WindowEventKind::Moved};
  on_window_event(*core, *core->get_window("main"), moved);
  EXPECT_FALSE(moved.close_prevented);
  EXPECT_TRUE(core->window_state("main")->visible);
}

TEST_F(SetupHookTest, EveryEventOfTheMainWindowAndNoOtherReachesTheMemoryTarget) {
  auto memory = std::make_shared<WindowMemoryState>(clock_, host().web_views());
  states_.manage(memory, "WindowMemoryState");
  platform::shell::AppConfig config;
  for (const char* label : {"main", "settings"}) config.windows.push_back({.label = label, .visible = true});
  auto core = std::make_shared<ShellCore>(std::vector<std::string>{"kova"}, config, platform::shell::Hooks{}, states_);
  // Copies the value out under its mutex, so the lock is released before the check runs.
  auto requested = [&] {
    std::lock_guard lock(memory->memory_mutex);
    return memory->memory.requested;
  };
  platform::shell::WindowEvent moved{platform::shell::WindowEventKind::Moved};
  on_window_event(*core, *core->get_window("settings"), moved);
  // The settings window goes first, while nothing has been requested yet; after main's event the
  // value is already true and a forwarded event would not show.
  EXPECT_FALSE(requested());
  on_window_event(*core, *core->get_window("main"), moved);
  EXPECT_EQ(requested(), true);
  // A close request hides the window first, so its memory target asks for Low.
  platform::shell::WindowEvent close{platform::shell::WindowEventKind::CloseRequested};
  on_window_event(*core, *core->get_window("main"), close);
  EXPECT_EQ(requested(), false);
  EXPECT_EQ(host().web_views().state("main").level, platform::MemoryUsageTargetLevel::Low);
}

}  // namespace
}  // namespace kova::app
