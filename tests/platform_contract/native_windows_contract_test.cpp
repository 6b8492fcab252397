// A window whose messages reach the platform's own window procedure.
#include "platform/native_windows.h"
#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

// What the procedure saw; one window at a time.
int g_destroy_messages = 0;

// Counts destroy messages only, then hands every message, the counted ones too, to the default
// procedure and returns its answer.
std::intptr_t counting_procedure(NativeWindows& windows, const WindowMessage& message) {
  if (message.message == kMessageDestroy) ++g_destroy_messages;
  return windows.default_window_procedure(message);
}

class NativeWindowsContract : public ContractTest {};

TEST_F(NativeWindowsContract, TheClassProcedureSeesTheWindowToItsDestruction) {
  if (!proves("top_level_windows")) return;
  NativeWindows& windows = platform().native_windows;
  auto module = windows.module_handle();
  ASSERT_TRUE(module) << module.error().code;
  // The counter is global, so a repeated run in the same process would otherwise start from the
  // old count.
  g_destroy_messages = 0;
  ASSERT_TRUE(windows.register_class({"KovaContractNative", kClassHorizontalRedraw, counting_procedure, *module}));
  // The name and module alone collide; asking for a different style does not make it another
  // class.
  EXPECT_EQ(windows.register_class({"KovaContractNative", 0, counting_procedure, *module}).error().code,
            win32::kClassAlreadyExists);
  auto window = windows.create_window({kWindowExToolWindow | kWindowExNoActivate, "KovaContractNative", "探针",
                                       kWindowPopup, 0, 0, 64, 64, *module});
  ASSERT_TRUE(window) << window.error().code;
  // The answer tells whether the window was visible before, not whether the call worked. The
  // window was created hidden, hence false.
  EXPECT_FALSE(windows.show_window(*window, kShowNoActivate));
  // An empty queue ends the loop; the cap of 100 ends it even if messages keep coming.
  for (int i = 0; i < 100; ++i) {
    auto message = windows.peek_message(*window);
    if (!message) break;
    (void)windows.dispatch_message(*message);
  }
  ASSERT_TRUE(windows.destroy_window(*window));
  // The destroy message reaches the procedure before destroy_window returns, so no further
  // dispatching is needed.
  EXPECT_EQ(g_destroy_messages, 1);
  EXPECT_EQ(windows.create_window({0, "KovaContractNoSuchClass", "", kWindowPopup, 0, 0, 1, 1, *module}).error().code,
            win32::kCannotFindWindowClass);
}

}  // namespace
}  // namespace kova::contract
