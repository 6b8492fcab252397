// The hardware-tuning folder under the data folder, the protected-game guard on the
// machine's process list, and the Unix millisecond stamp.
#include "tuning/hardware_tuning_files.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_host.h"
#include "platform/sys_error.h"
#include "storage/data_folder.h"
#include "support/sim_test.h"

namespace kova::tuning {
namespace {

class HardwareTuningFilesTest : public testing::SimTest {};

TEST_F(HardwareTuningFilesTest, DocumentsLieInTheDataFolderAndNoneWithoutAppdata) {
  auto& env = platform().environment;
  env.set_var("APPDATA", "C:\\Users\\a\\AppData\\Roaming");
  EXPECT_EQ(*hardware_tuning_file_path(env, "intel-vav-write-probe.json"),
            "C:\\Users\\a\\AppData\\Roaming\\Brumel\\hardware-tuning\\intel-vav-write-probe.json");
  EXPECT_EQ(
      *hardware_tuning_file_path(env),
      "C:\\Users\\a\\AppData\\Roaming\\Brumel\\hardware-tuning\\intel-power-limit-probe.json");
  // Never the current folder: a journal chosen by it could be anyone's.
  env.unset_var("APPDATA");
  for (const auto& path : {hardware_tuning_file_path(env, "intel-vav-write-probe.json"),
                           hardware_tuning_file_path(env)}) {
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message, storage::kDataFolderUnavailable);
  }
}

TEST_F(HardwareTuningFilesTest, TheGuardMatchesWholeNamesWithoutCaseAndFailsClosed) {
  EXPECT_FALSE(find_protected_game_session(platform().processes));
  struct Case {
    const char* exe_name;
    bool protected_session;
  };
  const Case cases[] = {
      {"VALORANT.EXE", true},          {"Cs2.Exe", true},
      {"EasyAntiCheat_EOS.exe", true}, {"valorant-win64-shipping.exe", false},
      {"cs2.exe.bak", false},          {"r5apex", false},
  };
  for (const Case& c : cases) {
    const auto pid = machine().start_process(
        {.exe_name = c.exe_name, .image_path = std::string("C:\\Games\\") + c.exe_name});
    EXPECT_EQ(find_protected_game_session(platform().processes), c.protected_session) << c.exe_name;
    machine().exit_process(pid);
  }
  faults().fail_next("CreateToolhelp32Snapshot", platform::win32::kAccessDenied);
  EXPECT_TRUE(find_protected_game_session(platform().processes));
  EXPECT_FALSE(find_protected_game_session(platform().processes));
}

TEST_F(HardwareTuningFilesTest, UnixMillisecondsAreZeroBefore1970) {
  // 2026-01-01 00:00:00.0009999 UTC: the sub-millisecond part is dropped.
  clock_.set_wall_filetime(platform::kFiletimeUnixEpoch + 17'672'256'000'009'999ULL);
  EXPECT_EQ(unix_time_ms(platform().clock), 1'767'225'600'000ULL);
  clock_.set_wall_filetime(platform::kFiletimeUnixEpoch - 1);
  EXPECT_EQ(unix_time_ms(platform().clock), 0u);
}

}  // namespace
}  // namespace kova::tuning
