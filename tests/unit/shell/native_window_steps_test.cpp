// What a window-state job does to the native window: it acts on the shell's state when
// it runs, for the parts the posting change touched, and leaves what the user did since.
#include "platform/shell/native_window_steps.h"

#include <gtest/gtest.h>

namespace kova::platform::shell {
namespace {

using enum NativeStep;

WindowState state(bool visible, bool minimized = false, bool focused = false, bool maximized = false) {
  return WindowState{.label = "main", .visible = visible, .minimized = minimized, .focused = focused,
                     .maximized = maximized};
}

TEST(NativeWindowSteps, AJobActsOnTheStateWhenItRunsAndOnlyOnWhatItsChangeTouched) {
  struct Case {
    const char* name;
    WindowState before, after;  // the change that posted the job
    WindowState wanted;         // the shell's state when the job runs
    NativeWindowNow now;
    std::vector<NativeStep> steps;
  };
  const Case cases[] = {
      {"shown from hidden", state(false), state(true), state(true), {}, {Show}},
      {"shown and focused", state(false), state(true, false, true), state(true, false, true), {}, {Show, Raise}},
      {"shown minimised", state(false), state(true, true), state(true, true), {}, {ShowMinimized}},
      // The user minimised the window after the show was asked for: it stays minimised.
      {"show outrun by the user's minimise", state(false), state(true), state(true, true),
       {.visible = true, .minimized = true}, {}},
      {"focus outrun by the user's minimise", state(true), state(true, false, true), state(true, true),
       {.visible = true, .minimized = true}, {}},
      // The user restored it after a minimise was asked for: it stays restored.
      {"minimise outrun by the user's restore", state(true), state(true, true), state(true),
       {.visible = true}, {}},
      {"restored", state(true, true), state(true), state(true), {.visible = true, .minimized = true}, {Restore}},
      {"hidden", state(true), state(false), state(false), {.visible = true}, {Hide}},
      {"hide outrun by a later show", state(true), state(false), state(true), {.visible = true}, {}},
      {"a hidden window is not minimised", state(true), state(true, true), state(true, true), {}, {}},
      {"maximised", state(true), state(true, false, false, true), state(true, false, false, true),
       {.visible = true}, {Maximize}},
      {"focus on the window in front", state(true), state(true, false, true), state(true, false, true),
       {.visible = true, .foreground = true}, {}},
      {"focus raises a window behind others", state(true), state(true, false, true), state(true, false, true),
       {.visible = true}, {Raise}},
      {"a change of nothing the window shows", state(true), state(true), state(true), {.visible = true}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(native_steps(requested_between(c.before, c.after), c.wanted, c.now), c.steps) << c.name;
}

TEST(NativeWindowSteps, AMenuOrHandleChangeAsksNothingOfTheNativeWindow) {
  WindowState before = state(true), after = before;
  after.default_context_menus = false;
  after.native_handle = 0x1234;
  EXPECT_TRUE(requested_between(before, after).empty());
}

}  // namespace
}  // namespace kova::platform::shell
