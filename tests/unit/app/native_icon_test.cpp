/*
 * Puts the application's icons on a simulated window and checks which sizes are loaded, which
 * handles the window shows and which icons are still alive. The fixture builds a core with one
 * window, "main", and each test passes that window and a MainWindowIconState to
 * apply_main_window_icon. The state owns the loaded pair, so the tests compare its handles with
 * the live icons after a repeat, a failure and its destruction.
 */
#include "app/native_icon.h"

#include <gtest/gtest.h>

#include "platform/shell/shell_core.h"
#include "support/sim_test.h"

namespace kova::app {
namespace {

using platform::IconSlot;
using platform::SystemMetric;

class NativeIconTest : public testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    platform::shell::AppConfig config;
    config.windows.push_back({.label = "main"});
    core_ = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{"kova"}, config,
                                                         platform::shell::Hooks{}, states_);
    window_ = core_->get_window("main");
    hwnd_ = *window_->native_handle();
  }
  platform::sim::SimWindowIcons& icons() { return host().window_icons(); }

  platform::shell::StateRegistry states_;
  std::shared_ptr<platform::shell::ShellCore> core_;
  std::shared_ptr<platform::shell::Window> window_;
  platform::WindowHandle hwnd_;
};

TEST_F(NativeIconTest, SizesFollowTheWindowsDpiWithFloors) {
  struct Case {
    std::uint32_t dpi;
    // When empty, the small-icon metric stays as the simulated machine has it.
    std::optional<int> small_metric;
    IconSizes sizes;
  };
  // Sizes scale with the DPI over 96: 144 is one and a half times that, so 32 becomes 48 and 16
  // becomes 24. The floors are 32 for the big icon and 16 for the small one.
  const Case cases[] = {
      {96, std::nullopt, {32, 32, 16, 16}}, {144, std::nullopt, {48, 48, 24, 24}},
      {72, std::nullopt, {32, 32, 16, 16}},  // below 96 counts as 96
      {0, std::nullopt, {32, 32, 16, 16}},   // a failed query
      {96, 12, {32, 32, 16, 16}},            // a metric below 16 is raised
  };
  for (const auto& c : cases) {
    // The state of the previous round has already been destroyed with the loop body, while its
    // machine still existed. SetUp then replaces core_, window_ and hwnd_, and the test
    // framework's own TearDown ends the last round.
    TearDown();  // a fresh machine for the next case
    SetUp();
    icons().set_window_dpi(hwnd_, c.dpi);
    if (c.small_metric) {
      icons().set_metric(SystemMetric::CxSmIcon, *c.small_metric);
      icons().set_metric(SystemMetric::CySmIcon, *c.small_metric);
    }
    MainWindowIconState state(icons());
    ASSERT_TRUE(apply_main_window_icon(*window_, state));
    const auto loads = icons().loads();
    // Exactly two loads, the big icon before the small one; the failure test below relies on the
    // same order.
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].resource, 32512u);
    EXPECT_EQ(loads[0].width, c.sizes.big_width) << c.dpi;
    EXPECT_EQ(loads[0].height, c.sizes.big_height) << c.dpi;
    EXPECT_EQ(loads[1].width, c.sizes.small_width) << c.dpi;
    EXPECT_EQ(loads[1].height, c.sizes.small_height) << c.dpi;
  }
}

TEST_F(NativeIconTest, ApplyingAgainReplacesAndDestroysThePreviousPair) {
  MainWindowIconState state(icons());
  ASSERT_TRUE(apply_main_window_icon(*window_, state));
  // A copy, because the second call replaces the handles in the state.
  const auto first = state.handles;
  ASSERT_TRUE(apply_main_window_icon(*window_, state));
  ASSERT_EQ(state.handles.size(), 2u);
  EXPECT_EQ(icons().window_icon(hwnd_, IconSlot::Big), state.handles[0]);
  EXPECT_EQ(icons().window_icon(hwnd_, IconSlot::Small), state.handles[1]);
  const auto live = icons().live_icons();
  // Equality with the second pair shows both that the new icons are alive and that neither old one
  // was left over.
  EXPECT_EQ(live, (std::set<std::uintptr_t>{state.handles[0].value, state.handles[1].value}));
  EXPECT_FALSE(live.contains(first[0].value));
}

TEST_F(NativeIconTest, LoadFailuresNameTheSizeAndLeaveNothingBehind) {
  MainWindowIconState state(icons());
  // With no resource every load fails, so the error names 32x32, the size tried first.
  icons().set_icon_resource_present(false);
  auto missing = apply_main_window_icon(*window_, state);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "加载 Kova 图标 32x32 失败: " + platform::os_error_text(platform::sys_error(
                                                platform::win32::kResourceTypeNotFound)));
  EXPECT_TRUE(state.handles.empty());

  icons().set_icon_resource_present(true);
  // The last argument lets one LoadImageW call through, so the big icon loads and the failure hits
  // the small one. Success needs both, and the big icon must not stay behind.
  faults().fail_next("LoadImageW", platform::win32::kNotEnoughMemory, 1);  // the small icon fails
  auto small = apply_main_window_icon(*window_, state);
  ASSERT_FALSE(small);
  EXPECT_TRUE(small.error().message.starts_with("加载 Kova 图标 16x16 失败: "))
      << small.error().message;
  EXPECT_TRUE(icons().live_icons().empty());  // the big one was destroyed
  EXPECT_TRUE(state.handles.empty());
}

TEST_F(NativeIconTest, AWindowWithoutANativeWindowOfOursGetsNoIconUntilItsHostGivesOne) {
  platform::shell::AppConfig config;
  config.windows.push_back({.label = "main"});
  auto core = std::make_shared<platform::shell::ShellCore>(std::vector<std::string>{"kova"}, config,
                                                           platform::shell::Hooks{}, states_,
                                                           platform::shell::NativeWindows::Created);
  // A core made with NativeWindows::Created has the window but no native handle until one is set.
  auto window = core->get_window("main");
  MainWindowIconState state(icons());
  auto refused = apply_main_window_icon(*window, state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            platform::os_error_text(platform::sys_error(platform::win32::kInvalidWindowHandle)));
  // The handle is checked before anything is loaded, so a refusal leaves no icon to clean up.
  EXPECT_TRUE(icons().loads().empty());
  EXPECT_TRUE(state.handles.empty());

  // The fixture window's handle is lent to this core, so the simulated machine knows it and the
  // same call now succeeds with the same state.
  core->set_native_handle("main", hwnd_.value);
  ASSERT_TRUE(apply_main_window_icon(*window, state));
  EXPECT_EQ(icons().window_icon(hwnd_, IconSlot::Big), state.handles[0]);
}

TEST_F(NativeIconTest, ReleasingTheStateDestroysItsIcons) {
  {
    // The inner block ends the state while the simulated machine is still there to be asked what
    // remains.
    MainWindowIconState state(icons());
    ASSERT_TRUE(apply_main_window_icon(*window_, state));
    EXPECT_EQ(icons().live_icons().size(), 2u);
  }
  EXPECT_TRUE(icons().live_icons().empty());
}

}  // namespace
}  // namespace kova::app
