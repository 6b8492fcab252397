#include "app/startup_sweep.h"

#include <gtest/gtest.h>

#include "support/sim_test.h"

namespace kova::app {
namespace {

using testing::host_file_exists;
using testing::write_host_file;

class StartupSweepTest : public testing::SimTest {};

// The live player's verified package keeps the name its installer step expects, so it
// carries no writer: a start finds it in the temporary folder only when a download of
// an earlier run was cut off, and takes it; other names there stay.
TEST_F(StartupSweepTest, AStartTakesTheLivePlayersCutOffPackageFromTheTemporaryFolder) {
  auto temp = platform().environment.temp_folder();
  ASSERT_TRUE(temp);
  const std::string left = *temp + "kova-live-player-verified-Q7x2Lm";
  const std::string other = *temp + "kova-live-player-notes.txt";
  write_host_file(left, "PK partial");
  write_host_file(other, "someone else's");
  ASSERT_TRUE(sweep_ended_writers(platform()));
  EXPECT_FALSE(host_file_exists(left));
  EXPECT_TRUE(host_file_exists(other));
}

}  // namespace
}  // namespace kova::app
