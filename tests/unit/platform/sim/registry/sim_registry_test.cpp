/*
 * Drives the simulated registry from two sides: through the platform's registry calls, as a
 * program would, and through the host's controls, which plant values, deny access and inspect keys
 * without a handle. Most checks compare exact Windows error codes, since callers tell a missing
 * key from a refused one by them. Keys, values and denials belong to the machine and outlast a
 * restart, while handles are opened or created, used and then closed within a run. One test turns
 * to the system timer instead, whose requests belong to processes.
 */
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
  // The path's case differs from the spelling used in the other tests, so this open also shows
  // that key names compare without case.
  auto key = registry().open_key(RegistryRoot::CurrentUser, "control panel\\MOUSE", reg::kRead);
  ASSERT_TRUE(key);
  auto data = registry().query_value(*key, "MouseSpeed", 4);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->type, reg::kSz);
  // The text "1" is stored as UTF-16 with its terminator: two bytes for the digit and two for the
  // zero, which just fills the four-byte query. A text of two characters would need six bytes and
  // gives the more-data error, as the next value does.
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
  // The denial covers the set-value right on this one key. It is repeated after the restart to
  // show that it is kept with the machine.
  host().registry().deny_access(RegistryRoot::CurrentUser, "Control Panel\\Mouse", reg::kSetValue);
  EXPECT_EQ(registry()
                .open_key(RegistryRoot::CurrentUser, "Control Panel\\Mouse", reg::kSetValue)
                .error()
                .code,
            platform::win32::kAccessDenied);

  // Only the deepest key is named; the missing parent is made along with it, which the check on
  // SOFTWARE\A after the restart confirms.
  auto created =
      registry().create_key(RegistryRoot::LocalMachine, "SOFTWARE\\A\\B", reg::kSetValue);
  ASSERT_TRUE(created);
  // Three bytes are neither whole UTF-16 units nor terminated text. The value must come back byte
  // for byte, so nothing may pad or repair it on the way to storage.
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
  // This handle stays open across the deletions below so that the stale state can be seen through
  // it.
  auto held = registry().create_key(RegistryRoot::LocalMachine, "SOFTWARE\\A\\B",
                                    reg::kRead | reg::kSetValue);
  ASSERT_TRUE(held);
  ASSERT_TRUE(registry().set_value(*held, "V", platform::reg_dword(1)));
  // The key is given no value and is not created by the test in any other way, yet it is expected
  // to exist at the end, so the later refusal is about the denied right and not a missing key.
  host().registry().deny_access(RegistryRoot::LocalMachine, "SOFTWARE\\Locked", reg::kDelete);

  struct Case {
    const char* path;
    std::uint32_t code;  // 0: deleted
  };
  // The order matters. SOFTWARE\A is refused while B lies below it, then B is deleted, by a path
  // with other case and a trailing backslash, and after that the same SOFTWARE\A can go. The empty
  // path stands for the root itself, which is refused.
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
  // The key is gone but the handle is not: queries through it fail with this code, and it must
  // still be closed.
  EXPECT_EQ(registry().query_value_info(*held, "V").error().code, 1018u);
  ASSERT_TRUE(registry().close_key(*held));

  host().registry().outside_set_value(RegistryRoot::LocalMachine, "SOFTWARE\\C", "V",
                                      platform::reg_dword(1));
  // This key has no subkeys and no denial, so deleting it would succeed. The planted fault alone
  // makes the call fail, and a failed call must leave the key in place.
  faults().fail_next("RegDeleteKeyExW", platform::win32::kAccessDenied);
  EXPECT_EQ(registry().delete_key(RegistryRoot::LocalMachine, "SOFTWARE\\C").error().code,
            platform::win32::kAccessDenied);
  EXPECT_TRUE(host().registry().key_exists(RegistryRoot::LocalMachine, "SOFTWARE\\C"));
}

TEST_F(SimRegistryTest, TimerRequestsEndWithTheirProcess) {
  auto& timer = host().ntdll_timer();
  const std::uint32_t game = machine().start_process({0, 0, "game.exe", "C:\\Games\\game.exe"});
  // Timer values count units of 100 nanoseconds, so 10000 is 1 ms.
  timer.outside_request(game, 10000);
  EXPECT_EQ(timer.current_resolution(), 10000u);
  // The false asks to withdraw a request. This process has made none, and the game's request does
  // not count as its own, so the answer is that no resolution was set.
  EXPECT_EQ(timer.set_timer_resolution({0x1}, 5000, false).status,
            platform::ntstatus::kTimerResolutionNotSet);
  machine().exit_process(game);
  // With the game's request gone, none is left and the timer falls back to 15.625 ms.
  EXPECT_EQ(timer.current_resolution(), 156250u);
}

// HKLM\SOFTWARE has a 32-bit view below SOFTWARE\WOW6432Node; the 64-bit flag and no
// flag open the native keys; HKCU has one view.
TEST_F(SimRegistryTest, The32BitViewOfSoftwareLiesBelowWow6432Node) {
  // The two views get different numbers under the same value name, so the number read tells which
  // key was really opened.
  host().registry().outside_set_value(RegistryRoot::LocalMachine, "SOFTWARE\\Vendor", "V", platform::reg_dword(64));
  host().registry().outside_set_value(RegistryRoot::LocalMachine, "SOFTWARE\\WOW6432Node\\Vendor", "V",
                                      platform::reg_dword(32));
  host().registry().outside_set_value(RegistryRoot::CurrentUser, "Software\\Vendor", "V", platform::reg_dword(1));
  // Returns the value's low byte, which is enough since the planted numbers are below 256. A
  // failed open gives 1000 plus its error code and a failed query 2000 plus its own, so a failure
  // cannot pass for a value: a missing key, code 2, would read as 1002.
  const auto read = [&](RegistryRoot root, const std::string& path, std::uint32_t view) -> std::uint32_t {
    auto key = registry().open_key(root, path, reg::kRead | view);
    if (!key) return 1000 + key.error().code;
    auto data = registry().query_value(*key, "V", 4);
    EXPECT_TRUE(registry().close_key(*key));
    return data ? data->bytes[0] : 2000 + data.error().code;
  };
  EXPECT_EQ(read(RegistryRoot::LocalMachine, "SOFTWARE\\Vendor", 0), 64u);
  EXPECT_EQ(read(RegistryRoot::LocalMachine, "SOFTWARE\\Vendor", reg::kWow64_64Key), 64u);
  EXPECT_EQ(read(RegistryRoot::LocalMachine, "software\\Vendor", reg::kWow64_32Key), 32u);
  // A path that already names the 32-bit node is not redirected a second time, so this reads the
  // same 32 as the line above.
  EXPECT_EQ(read(RegistryRoot::LocalMachine, "SOFTWARE\\WOW6432Node\\Vendor", reg::kWow64_32Key), 32u);
  EXPECT_EQ(read(RegistryRoot::CurrentUser, "Software\\Vendor", reg::kWow64_32Key), 1u);
  // Outside SOFTWARE there is one view.
  host().registry().outside_set_value(RegistryRoot::LocalMachine, "SYSTEM\\Vendor", "V", platform::reg_dword(7));
  EXPECT_EQ(read(RegistryRoot::LocalMachine, "SYSTEM\\Vendor", reg::kWow64_32Key), 7u);
  // A key created in the 32-bit view is made there.
  auto created = registry().create_key(RegistryRoot::LocalMachine, "SOFTWARE\\Made", reg::kWrite | reg::kWow64_32Key);
  ASSERT_TRUE(created);
  EXPECT_TRUE(registry().close_key(*created));
  EXPECT_TRUE(host().registry().key_exists(RegistryRoot::LocalMachine, "SOFTWARE\\WOW6432Node\\Made"));
  EXPECT_FALSE(host().registry().key_exists(RegistryRoot::LocalMachine, "SOFTWARE\\Made"));
}

}  // namespace
}  // namespace kova::testing
