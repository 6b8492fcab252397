#include "app/startup_sweep.h"

#include <gtest/gtest.h>

#include "measure/timer/scan_probe.h"
#include "platform/paths.h"
#include "storage/temporary_sweep.h"
#include "update/component_folder.h"
#include "update/component_switch_journal.h"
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

// A desktop that died around its timer scan's child leaves the scan's result file; the
// next start takes it, while a scan of a runner that still runs keeps its file.
TEST_F(StartupSweepTest, AStartTakesTheResultFilesOfTimerScansWhoseRunnerEnded) {
  auto folder = measure::timer_scan_result_folder(platform().environment);
  ASSERT_TRUE(folder);
  const auto self = storage::current_writer_identity(platform().processes);
  ASSERT_TRUE(self);
  const storage::WriterIdentity ended{4242, 133'000'000'000'000'000};
  auto result_file = [&](const storage::WriterIdentity& runner) {
    return platform::paths::join(*folder, storage::tagged_prefix(measure::kTimerScanFilePrefix, runner) +
                                              "1766000000000.json");
  };
  write_host_file(result_file(ended), "{\"best_ms\": 0.5}");
  write_host_file(result_file(*self), "{}");
  ASSERT_TRUE(sweep_ended_writers(platform()));
  EXPECT_FALSE(host_file_exists(result_file(ended)));
  EXPECT_TRUE(host_file_exists(result_file(*self))) << "a running scan keeps its file";
}

// What an uninstall set aside goes once its writer ended, even while an install's switch
// waits to be finished (its backup then stays); an uninstall still running keeps its own.
TEST_F(StartupSweepTest, AStartTakesWhatAnEndedUninstallSetAsideWhateverSwitchIsPending) {
  auto install = update::component_install_dir(platform().environment);
  auto journal = update::component_switch_journal_path(platform().environment);
  ASSERT_TRUE(install && journal);
  const std::string parent = *platform::paths::parent(*install);
  const auto self = storage::current_writer_identity(platform().processes);
  ASSERT_TRUE(self);
  const storage::WriterIdentity ended{4242, 133'000'000'000'000'000};
  auto sibling = [&](std::string_view prefix, const storage::WriterIdentity& writer) {
    return platform::paths::join(parent, storage::tagged_prefix(prefix, writer) + "token");
  };
  const std::string ended_aside = platform::paths::join(sibling(update::kComponentRemovalPrefix, ended), "Web\\index.html");
  const std::string running_aside = platform::paths::join(sibling(update::kComponentRemovalPrefix, *self), "version.txt");
  const std::string backup = platform::paths::join(sibling(update::kComponentBackupPrefix, ended), "version.txt");
  write_host_file(ended_aside, "<html>");
  write_host_file(running_aside, "1.3.9");
  write_host_file(backup, "1.3.9");
  write_host_file(*journal, "{}");
  ASSERT_TRUE(sweep_ended_writers(platform()));
  EXPECT_FALSE(host_file_exists(sibling(update::kComponentRemovalPrefix, ended)));
  EXPECT_TRUE(host_file_exists(running_aside));
  EXPECT_TRUE(host_file_exists(backup)) << "a pending switch keeps its backup";
}

}  // namespace
}  // namespace kova::app
