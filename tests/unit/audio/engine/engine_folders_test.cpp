#include <gtest/gtest.h>

#include "engine/engine_clock.h"
#include "engine/engine_folders.h"
#include "platform/sim/timing/manual_clock.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace {

using testing::shown;

class EngineFoldersTest : public testing::AudioSimTest {
 protected:
  EngineResult<AudioDataRoots> roots() { return resolve_audio_data_roots(platform().environment, platform().files); }
};

TEST_F(EngineFoldersTest, FindsBothFoldersAndCreatesNothing) {
  auto found = roots();
  ASSERT_TRUE(found) << shown(found.error());
  EXPECT_EQ(found->roaming.text(), "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning");
  EXPECT_EQ(found->local.text(), "C:\\Users\\Player\\AppData\\Local\\Brumel\\audio-positioning");
  EXPECT_FALSE(testing::host_file_exists("C:\\Users\\Player\\AppData\\Roaming\\Brumel"));
  EXPECT_FALSE(testing::host_file_exists("C:\\Users\\Player\\AppData\\Local\\Brumel"));
}

TEST_F(EngineFoldersTest, AJunctionAtEitherFolderStopsTheRoots) {
  make_folders("C:\\Redirected\\Roaming");
  make_folders("C:\\Redirected\\Local");
  // Only the local folder redirected: the roaming one passes, the pair does not.
  testing::remove_tree(host().host_file("C:\\Users\\Player\\AppData\\Local"));
  junction("C:\\Users\\Player\\AppData\\Local", "C:\\Redirected\\Local");
  EXPECT_TRUE(engine_data_dir(platform().environment, platform().files, platform::KnownFolder::RoamingAppData));
  auto local_only = roots();
  ASSERT_FALSE(local_only);
  EXPECT_EQ(local_only.error().code, "reparse_point");

  testing::remove_tree(host().host_file("C:\\Users\\Player\\AppData\\Roaming"));
  junction("C:\\Users\\Player\\AppData\\Roaming", "C:\\Redirected\\Roaming");
  auto both = roots();
  ASSERT_FALSE(both);
  EXPECT_EQ(shown(both.error()), "reparse_point: 拒绝经过重解析点的路径");
}

TEST_F(EngineFoldersTest, AFailingKnownFolderCallIsUserDirectoryUnavailable) {
  // Fault texts take hexadecimal codes: here a failing HRESULT.
  faults().arm_from_text("SHGetKnownFolderPath=0x80070005");
  auto denied = roots();
  ASSERT_FALSE(denied);
  EXPECT_EQ(shown(denied.error()), "user_directory_unavailable: 拒绝访问。");

  // The roaming folder's failure stops before the local one is asked for: the second
  // call's fault is still armed for the next resolve.
  faults().fail_next("SHGetKnownFolderPath", 0x80004005, 1);
  auto local_failed = roots();
  ASSERT_FALSE(local_failed);
  EXPECT_EQ(shown(local_failed.error()), "user_directory_unavailable: 0x80004005");

  faults().fail_next("SHGetKnownFolderPath/lone_surrogate", 1);
  auto surrogate = roots();
  ASSERT_FALSE(surrogate);
  EXPECT_EQ(shown(surrogate.error()), "user_directory_unavailable: invalid utf-16: lone surrogate found");
}

TEST(EngineClockTest, CountsUnixMillisecondsAndRefusesTimeBefore1970) {
  platform::sim::ManualClock at_epoch_plus(platform::kFiletimeUnixEpoch + 12'345'678);
  EXPECT_EQ(now_unix_ms(at_epoch_plus), 1234u);
  platform::sim::ManualClock at_epoch(platform::kFiletimeUnixEpoch);
  EXPECT_EQ(now_unix_ms(at_epoch), 0u);
  platform::sim::ManualClock before(platform::kFiletimeUnixEpoch - 1);
  auto refused = now_unix_ms(before);
  ASSERT_FALSE(refused);
  EXPECT_EQ(shown(refused.error()), "clock_error: second time provided was later than self");
}

}  // namespace
}  // namespace kova::audio
