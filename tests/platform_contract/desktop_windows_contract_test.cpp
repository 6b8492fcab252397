// A hidden window of the default window procedure: its class, its timer, the
// thread's message queue, raw input registration, its icons and DPI.
#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

class DesktopWindowsContract : public ContractTest {
 protected:
  void SetUp() override {
    ContractTest::SetUp();
    if (!proves("top_level_windows")) GTEST_SKIP() << "no desktop to make windows on";
    auto module = platform().window_icons.current_module();
    ASSERT_TRUE(module) << module.error().code;
    module_ = *module;
    // One class name per case: a process keeps its classes until it ends.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    class_name_ = std::string("KovaContract.") + info->name();
    WindowClassSpec spec{.style = kCsHRedraw | kCsVRedraw, .class_name = class_name_, .instance = module_};
    auto atom = messages().register_class(spec);
    ASSERT_TRUE(atom) << atom.error().code;
    EXPECT_EQ(messages().register_class(spec).error().code, win32::kClassAlreadyExists);
    WindowCreateSpec creation{.class_name = class_name_, .title = "契约", .style = kWsOverlappedWindow,
                              .width = 200, .height = 100, .instance = module_};
    auto window = messages().create_window(creation);
    ASSERT_TRUE(window) << window.error().code;
    window_ = *window;
  }
  void TearDown() override {
    if (window_.value) {
      EXPECT_TRUE(messages().destroy_window(window_));
    }
  }
  WindowMessages& messages() { return platform().window_messages; }

  ModuleHandle module_;
  std::string class_name_;
  WindowHandle window_;
};

TEST_F(DesktopWindowsContract, AWindowTimerArrivesAsAMessageUntilItIsKilled) {
  auto timer = messages().set_timer(window_, 7, kUserTimerMinimumMs);
  ASSERT_TRUE(timer) << timer.error().code;
  WindowMessage message;
  // Creation leaves messages of its own in the queue; the timer's comes after them.
  for (int i = 0; i < 100; ++i) {
    ASSERT_GT(messages().get_message(message, window_), 0);
    if (message.message == kWmTimer) break;
    (void)messages().dispatch_message(message);
  }
  EXPECT_EQ(message.message, kWmTimer);
  EXPECT_EQ(message.wparam, 7u);
  EXPECT_EQ(message.window, window_);
  EXPECT_EQ(messages().dispatch_message(message), 0);
  EXPECT_TRUE(messages().kill_timer(window_, 7));
  EXPECT_EQ(messages().kill_timer(window_, 7).error().code, win32::kInvalidTimerId);
}

TEST_F(DesktopWindowsContract, AWindowThatIsGoneTakesNoMoreCalls) {
  ASSERT_TRUE(messages().destroy_window(window_));
  const WindowHandle gone = window_;
  window_ = {};
  EXPECT_EQ(messages().destroy_window(gone).error().code, win32::kInvalidWindowHandle);
  WindowMessage message;
  EXPECT_EQ(messages().get_message(message, gone), -1);
}

TEST_F(DesktopWindowsContract, TheMouseRegistersForRawInputAndIsRemovedAgain) {
  const RawInputDevice mouse{kHidUsagePageGeneric, kHidUsageGenericMouse, kRidevInputSink, window_};
  ASSERT_TRUE(platform().raw_input.register_devices({&mouse, 1}));
  const RawInputDevice removal{kHidUsagePageGeneric, kHidUsageGenericMouse, kRidevRemove, {}};
  EXPECT_TRUE(platform().raw_input.register_devices({&removal, 1}));
}

TEST_F(DesktopWindowsContract, TheWindowHasADpiAndTakesAnIcon) {
  WindowIcons& icons = platform().window_icons;
  const std::uint32_t dpi = icons.dpi_for_window(window_);
  EXPECT_GE(dpi, 96u);
  EXPECT_EQ(icons.system_metric_for_dpi(SystemMetric::CxIcon, 96), 32);
  EXPECT_EQ(icons.system_metric_for_dpi(SystemMetric::CxSmIcon, 96), 16);
  EXPECT_EQ(icons.send_set_icon(window_, IconSlot::Small, IconHandle{}), IconHandle{});
}

}  // namespace
}  // namespace kova::contract
