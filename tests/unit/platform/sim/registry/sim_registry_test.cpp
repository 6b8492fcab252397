#include <gtest/gtest.h>

#include "support/sim_test.h"

namespace kova::testing {
namespace {

using platform::RegistryRoot;
namespace reg = platform::reg;

class SimRegistryTest : public SimTest {
 protected:
  platform::Registry& registry() { return platform().registry; }
};

TEST_F(SimRegistryTest, TextReadThroughAFourByteQueryGivesItsBytes) {
  auto key = registry().open_key(RegistryRoot::CurrentUser, "control panel\\MOUSE", reg::kRead);
  ASSERT_TRUE(key);
  auto data = registry().query_value(*key, "MouseSpeed", 4);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->type, reg::kSz);
  EXPECT_EQ(data->bytes, (std::vector<std::uint8_t>{'1', 0, 0, 0}));
  EXPECT_EQ(registry().query_value(*key, "MouseThreshold2", 4).error().code, reg::kErrorMoreData);
  EXPECT_EQ(registry().query_value(*key, "Missing", 4).error().code,
            platform::win32::kFileNotFound);
  ASSERT_TRUE(registry().close_key(*key));
}

TEST_F(SimRegistryTest, MissingDeniedAndCreatedKeysAreToldApartAndSurviveARestart) {
  EXPECT_EQ(
      registry().open_key(RegistryRoot::LocalMachine, "SOFTWARE\\Nope", reg::kRead).error().code,
      platform::win32::kFileNotFound);
  host().registry().deny_access(RegistryRoot::CurrentUser, "Control Panel\\Mouse", reg::kSetValue);
  EXPECT_EQ(registry()
                .open_key(RegistryRoot::CurrentUser, "Control Panel\\Mouse", reg::kSetValue)
                .error()
                .code,
            platform::win32::kAccessDenied);

  auto created =
      registry().create_key(RegistryRoot::LocalMachine, "SOFTWARE\\A\\B", reg::kSetValue);
  ASSERT_TRUE(created);
  const platform::RegistryData odd{reg::kSz, {'x', 0, 'y'}};
  ASSERT_TRUE(registry().set_value(*created, "Odd", odd));
  ASSERT_TRUE(registry().close_key(*created));

  restart();
  EXPECT_TRUE(host().registry().key_exists(RegistryRoot::LocalMachine, "SOFTWARE\\A"));
  EXPECT_EQ(host().registry().value(RegistryRoot::LocalMachine, "SOFTWARE\\A\\B", "Odd"), odd);
  EXPECT_EQ(registry()
                .open_key(RegistryRoot::CurrentUser, "Control Panel\\Mouse", reg::kSetValue)
                .error()
                .code,
            platform::win32::kAccessDenied);
}

// RegDeleteKeyExW takes a key with its values but never one with subkeys; a handle
// still open on the key sees it deleted.
TEST_F(SimRegistryTest, DeletingAKeyRefusesOneWithSubkeysAndLeavesOpenHandlesStale) {
  auto held = registry().create_key(RegistryRoot::LocalMachine, "SOFTWARE\\A\\B",
                                    reg::kRead | reg::kSetValue);
  ASSERT_TRUE(held);
  ASSERT_TRUE(registry().set_value(*held, "V", platform::reg_dword(1)));
  host().registry().deny_access(RegistryRoot::LocalMachine, "SOFTWARE\\Locked", reg::kDelete);

  struct Case {
    const char* path;
    std::uint32_t code;  // 0: deleted
  };
  const Case cases[] = {
      {"SOFTWARE\\A", platform::win32::kAccessDenied},
      {"SOFTWARE\\Nope", platform::win32::kFileNotFound},
      {"SOFTWARE\\Locked", platform::win32::kAccessDenied},
      {"", platform::win32::kAccessDenied},
      {"software\\a\\b\\", 0},
      {"SOFTWARE\\A", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto deleted = registry().delete_key(RegistryRoot::LocalMachine, c.path);
    EXPECT_EQ(deleted ? 0u : deleted.error().code, c.code);
  }
  EXPECT_FALSE(host().registry().key_exists(RegistryRoot::LocalMachine, "SOFTWARE\\A"));
  EXPECT_TRUE(host().registry().key_exists(RegistryRoot::LocalMachine, "SOFTWARE\\Locked"));
  EXPECT_EQ(registry().query_value_info(*held, "V").error().code, 1018u);
  ASSERT_TRUE(registry().close_key(*held));

  host().registry().outside_set_value(RegistryRoot::LocalMachine, "SOFTWARE\\C", "V",
                                      platform::reg_dword(1));
  faults().fail_next("RegDeleteKeyExW", platform::win32::kAccessDenied);
  EXPECT_EQ(registry().delete_key(RegistryRoot::LocalMachine, "SOFTWARE\\C").error().code,
            platform::win32::kAccessDenied);
  EXPECT_TRUE(host().registry().key_exists(RegistryRoot::LocalMachine, "SOFTWARE\\C"));
}

TEST_F(SimRegistryTest, TimerRequestsEndWithTheirProcess) {
  auto& timer = host().ntdll_timer();
  const std::uint32_t game = machine().start_process({0, 0, "game.exe", "C:\\Games\\game.exe"});
  timer.outside_request(game, 10000);
  EXPECT_EQ(timer.current_resolution(), 10000u);
  EXPECT_EQ(timer.set_timer_resolution({0x1}, 5000, false).status,
            platform::ntstatus::kTimerResolutionNotSet);
  machine().exit_process(game);
  EXPECT_EQ(timer.current_resolution(), 156250u);
}

}  // namespace
}  // namespace kova::testing
