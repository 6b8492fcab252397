// A process's own windows and its Direct3D 11 swap chain on the simulated machine:
// a window is the machine's while it lives and shows without taking the foreground
// when asked so; the runtime refuses what Windows refuses; every present reaches the
// process's present log, which frame-capture tools read.
#include <gtest/gtest.h>

#include "platform/direct3d11.h"
#include "platform/native_windows.h"
#include "platform/sim/processes/sim_process_model.h"
#include "support/sim_test.h"

namespace kova::testing {
namespace {

using platform::sim::MachineArea;
using platform::sim::MachineState;

// Creates windows and Direct3D 11 swap chains through the platform's own interfaces, then looks
// into the simulated machine's state to see what they left there. Messages travel from
// peek_message through dispatch_message to counting_proc and on to the default procedure. Presents
// gather in a log that is complete only after the swap chain is released. The count of destroy
// messages is shared by the whole file because the window procedure is a plain function without
// access to the fixture, so a test that reads it must first set it to zero.
int destroyed_messages = 0;

// Hands every message on after counting, so windows of this class behave as if the default
// procedure were their own.
std::intptr_t counting_proc(platform::NativeWindows& windows, const platform::WindowMessage& message) {
  if (message.message == platform::kMessageDestroy) ++destroyed_messages;
  return windows.default_window_procedure(message);
}

class SimProbeGraphics : public SimTest {
 protected:
  platform::NativeWindows& windows() { return platform().native_windows; }
  // Registers the class on the first call only, since a second registration of the same name is
  // refused. Later windows of the same test share it.
  platform::WindowHandle make_window(std::uint32_t ex_style) {
    if (!registered_) {
      platform::WindowClass c{"TestClass", platform::kClassHorizontalRedraw, counting_proc, 0};
      EXPECT_TRUE(windows().register_class(c));
      registered_ = true;
    }
    platform::WindowCreation w;
    w.ex_style = ex_style;
    w.class_name = "TestClass";
    w.title = "Probe";
    w.style = platform::kWindowPopup;
    // Far outside the desktop, so the window would cover nothing even while it is shown.
    w.x = w.y = -32000;
    // The same 160 by 90 that flip_chain asks for, so window and buffers agree in size.
    w.width = 160;
    w.height = 90;
    auto made = windows().create_window(w);
    EXPECT_TRUE(made);
    return *made;
  }
  // A description the runtime accepts. Tests that expect a refusal start from it and change one
  // field, so the cause is known.
  platform::DeviceCreation flip_chain(platform::WindowHandle window) {
    platform::DeviceCreation c;
    // The values are positional: width, height, 120/1 Hz, format, one sample of quality 0, usage,
    // two buffers, window, windowed, swap effect, flags. Flip effects need at least two buffers
    // and a single sample.
    c.swap_chain = {160, 90, 120, 1, platform::kDxgiFormatR8G8B8A8Unorm, 1, 0, platform::kDxgiUsageRenderTargetOutput,
                    2, window, true, platform::kDxgiSwapEffectFlipDiscard, 0};
    return c;
  }
  // Returns a copy of the window as it is at this moment, or nothing once it is destroyed. Later
  // changes do not reach a copy already taken.
  std::optional<platform::sim::SimWindow> machine_window(platform::WindowHandle handle) {
    return machine().with_state([&](const MachineState& s) -> std::optional<platform::sim::SimWindow> {
      for (const auto& w : s.windows)
        if (w.handle == handle.value) return w;
      return std::nullopt;
    });
  }
  // A copy as well, so a test has to call this again to see what was written since.
  std::vector<platform::sim::SimPresentLog> logs() {
    return machine().with_state([](const MachineState& s) { return s.present_logs; });
  }
  // Each test gets a new fixture, so the first make_window of every test registers the class
  // again.
  bool registered_ = false;
};

TEST_F(SimProbeGraphics, AWindowIsTheMachinesFromCreationToDestruction) {
  destroyed_messages = 0;
  // Starts with no foreground window, so the later checks can only be affected by the windows
  // shown here.
  machine().set_foreground_window(std::nullopt);
  const auto quiet = make_window(platform::kWindowExNoActivate | platform::kWindowExToolWindow);
  const auto seen = machine_window(quiet);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->pid, machine().self_pid());
  EXPECT_EQ(seen->title, "Probe");
  EXPECT_FALSE(seen->visible);
  EXPECT_EQ(platform().windows.window_process_id(quiet), machine().self_pid());

  // The result tells whether the window was visible before, not whether the call worked; it was
  // hidden, hence false.
  EXPECT_FALSE(windows().show_window(quiet, platform::kShowNoActivate));
  EXPECT_TRUE(platform().windows.is_window_visible(quiet));
  EXPECT_FALSE(platform().windows.foreground_window());
  // A no-activate window stays out of the foreground even when shown plainly.
  windows().show_window(quiet, platform::kShow);
  EXPECT_FALSE(platform().windows.foreground_window());
  // The counterpart without the no-activate style: the same show command does bring this one to
  // the foreground, so it is the style that kept the first one back.
  const auto plain = make_window(0);
  windows().show_window(plain, platform::kShow);
  EXPECT_EQ(platform().windows.foreground_window(), plain);

  // Shown, it is painted once; a posted close ends it through the default procedure.
  auto paint = windows().peek_message(quiet);
  ASSERT_TRUE(paint);
  EXPECT_EQ(paint->message, platform::kMessagePaint);
  // Dispatching the paint message is what settles it. The next peek finds the queue empty, so a
  // message loop does not spin on paint.
  windows().dispatch_message(*paint);
  EXPECT_FALSE(windows().peek_message(quiet));
  ASSERT_TRUE(host().native_windows().post({quiet, platform::kMessageClose, 0, 0}));
  auto close = windows().peek_message(quiet);
  ASSERT_TRUE(close);
  // Close leads to destruction inside this dispatch, so the destroy message has been counted by
  // the time it returns.
  windows().dispatch_message(*close);
  EXPECT_EQ(destroyed_messages, 1);
  EXPECT_FALSE(machine_window(quiet));
  // The handle is dead after the close, and destroying it again reports an invalid handle instead
  // of succeeding quietly.
  EXPECT_EQ(windows().destroy_window(quiet).error().code, platform::win32::kInvalidWindowHandle);

  ASSERT_TRUE(windows().destroy_window(plain));
  // Destroying the foreground window leaves none; the foreground does not pass to another window.
  EXPECT_FALSE(platform().windows.foreground_window());
  EXPECT_EQ(destroyed_messages, 2);
}

TEST_F(SimProbeGraphics, ClassesAreRegisteredOnce) {
  // Registers its own class rather than going through make_window, which would hide a second
  // registration.
  platform::WindowClass c{"Once", 0, counting_proc, 0};
  ASSERT_TRUE(windows().register_class(c));
  EXPECT_EQ(windows().register_class(c).error().code, platform::win32::kClassAlreadyExists);
  platform::WindowCreation w;
  w.class_name = "Never";
  EXPECT_EQ(windows().create_window(w).error().code, platform::win32::kCannotFindWindowClass);
  // The class used next does exist, so the error can only come from this injected failure.
  faults().fail_next("CreateWindowExW", platform::win32::kNotEnoughMemory);
  w.class_name = "Once";
  EXPECT_EQ(windows().create_window(w).error().code, platform::win32::kNotEnoughMemory);
}

TEST_F(SimProbeGraphics, TheRuntimeRefusesWhatWindowsRefuses) {
  const auto window = make_window(platform::kWindowExNoActivate);
  // The change is applied to an otherwise valid creation, and hresult is the exact code expected
  // for it.
  struct Case {
    const char* name;
    std::function<void(platform::DeviceCreation&)> change;
    std::uint32_t hresult;
  };
  const std::vector<Case> cases{
      {"another process's window", [](auto& c) { c.swap_chain.output_window = {0x999990}; },
       platform::kDxgiErrorInvalidCall},
      {"one flip buffer", [](auto& c) { c.swap_chain.buffer_count = 1; }, platform::kDxgiErrorInvalidCall},
      {"flip with multisampling", [](auto& c) { c.swap_chain.sample_count = 4; }, platform::kDxgiErrorInvalidCall},
      {"flip in a format it does not take", [](auto& c) { c.swap_chain.format = 29; },
       platform::kDxgiErrorInvalidCall},
      {"a software driver", [](auto& c) { c.driver_type = 5; }, 0x887A0004},
  };
  for (const Case& c : cases) {
    // Built anew for every case, so that one case's change does not carry over into the next.
    auto creation = flip_chain(window);
    c.change(creation);
    const auto made = platform().direct3d11.create_device_and_swap_chain(creation);
    EXPECT_EQ(made.hresult, c.hresult) << c.name;
    EXPECT_FALSE(made.swap_chain) << c.name;
  }
  // The same window still takes a swap chain, so the refused attempts left no claim on it.
  auto good = platform().direct3d11.create_device_and_swap_chain(flip_chain(window));
  ASSERT_EQ(good.hresult, 0u);
  ASSERT_TRUE(good.device && good.context && good.swap_chain);
  std::unique_ptr<platform::SwapChainBuffer> buffer;
  // The chain has two buffers, yet only index 0 is handed out.
  EXPECT_EQ(good.swap_chain->buffer(1, buffer), platform::kDxgiErrorInvalidCall);
  EXPECT_EQ(good.swap_chain->buffer(0, buffer), 0u);
  ASSERT_TRUE(buffer);

  // Without an adapter the very creation that has just succeeded is refused.
  machine().mutate(MachineArea::graphics, [](MachineState& s) { s.gpu.present = false; });
  EXPECT_EQ(platform().direct3d11.create_device_and_swap_chain(flip_chain(window)).hresult, 0x887A0004u);
  // The failure waits for the next creation. No creation runs before the adapter is put back, so
  // it hits the call on a machine that is otherwise able to serve it.
  faults().fail_next("D3D11CreateDeviceAndSwapChain", platform::kHresultInvalidArgument);
  machine().mutate(MachineArea::graphics, [](MachineState& s) { s.gpu.present = true; });
  EXPECT_EQ(platform().direct3d11.create_device_and_swap_chain(flip_chain(window)).hresult,
            platform::kHresultInvalidArgument);
}

// 60 presents 5 ms apart: the log is written a quarter of a second at a time (the
// first present at once) and is complete and closed once the swap chain goes.
TEST_F(SimProbeGraphics, PresentsReachThePresentLog) {
  const auto window = make_window(platform::kWindowExNoActivate);
  auto made = platform().direct3d11.create_device_and_swap_chain(flip_chain(window));
  ASSERT_TRUE(made.swap_chain);
  // Read before the first present with no advance in between, so it must equal the first logged
  // time exactly.
  const std::uint64_t first = clock_.precise_filetime();
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(made.swap_chain->present(0, 0), 0u);
    // Moves the clock after each present, so present i happens at i * 5 ms.
    clock_.advance(std::chrono::milliseconds(5));
  }
  auto partial = logs();
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].pid, machine().self_pid());
  EXPECT_FALSE(partial[0].closed);
  // The present at 0 ms is written at once and the one at 250 ms completes the next batch of 50,
  // which makes 51. The last nine are still held back.
  EXPECT_EQ(partial[0].presents.size(), 51u);

  // Releasing the chain writes the nine held presents and closes the log.
  made.swap_chain.reset();
  const auto whole = logs();
  ASSERT_EQ(whole[0].presents.size(), 60u);
  EXPECT_TRUE(whole[0].closed);
  EXPECT_EQ(whole[0].presents.front(), first);
  // File times count in units of 100 ns, so 5 ms are 50,000.
  EXPECT_EQ(whole[0].presents[1] - whole[0].presents[0], 50'000u);
}

TEST_F(SimProbeGraphics, PresentFailsOnARemovedDeviceAndAGoneWindow) {
  const auto window = make_window(platform::kWindowExNoActivate);
  auto made = platform().direct3d11.create_device_and_swap_chain(flip_chain(window));
  ASSERT_TRUE(made.swap_chain);
  // The last argument lets two calls through before the failure strikes, as the results below
  // show.
  faults().fail_next("IDXGISwapChain::Present", platform::kDxgiErrorDeviceRemoved, 2);
  EXPECT_EQ(made.swap_chain->present(0, 0), 0u);
  EXPECT_EQ(made.swap_chain->present(0, 0), 0u);
  EXPECT_EQ(made.swap_chain->present(0, 0), platform::kDxgiErrorDeviceRemoved);
  // The loss lasts: the present after the failing one reports it too.
  EXPECT_EQ(made.swap_chain->present(0, 0), platform::kDxgiErrorDeviceRemoved);

  // A second chain on the same window, made after the first one lost its device, shows the effect
  // of a destroyed window separately.
  auto other = platform().direct3d11.create_device_and_swap_chain(flip_chain(window));
  ASSERT_TRUE(windows().destroy_window(window));
  EXPECT_EQ(other.swap_chain->present(0, 0), platform::kDxgiErrorInvalidCall);
  other.swap_chain.reset();
  // Has to go before the count, because a log may hold presents back until its chain is released.
  made.swap_chain.reset();
  // Only the two successful presents were logged; the failed ones left no entry.
  EXPECT_EQ(logs()[0].presents.size(), 2u);
}

}  // namespace
}  // namespace kova::testing
