// The component folder switch on the simulated machine's real folders: what moves,
// what is refused before anything moves, how held folders are waited out, and what a
// failed move-in or restore leaves; the journal's replay at the next start.
#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/paths.h"
#include "platform/sim/machine/sim_control.h"
#include "storage/atomic_writer.h"
#include "support/sim_test.h"
#include "update/component_folder.h"
#include "update/component_switch.h"
#include "update/component_switch_journal.h"

namespace kova::update {
namespace {

using platform::paths::join;

class ComponentSwitchTest : public kova::testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    install_ = *component_install_dir(platform().environment);
    parent_ = *platform::paths::parent(install_);
    staging_ = join(parent_, "ZoroRarudiVare.staging-1-a");
    backup_ = join(parent_, "ZoroRarudiVare.previous-1-a");
    make_folders(parent_);
  }

  void make_folders(const std::string& folder) {
    const auto above = platform::paths::parent(folder);
    if (above && !above->empty() && *above != folder && !exists(*above)) make_folders(*above);
    (void)platform().files.create_directory(folder);
  }
  // A component folder: one file naming what it is.
  void component(const std::string& folder, const std::string& what) {
    make_folders(folder);
    ASSERT_TRUE(platform().files.write_whole(join(folder, "what.txt"), what));
  }
  std::string what(const std::string& folder) {
    auto content = platform().files.read_file(join(folder, "what.txt"));
    return content ? *content : "<none>";
  }
  bool exists(const std::string& path) { return static_cast<bool>(platform().files.link_metadata(path)); }

  std::string control(const std::string& request) {
    platform::sim::SimControl sim(machine(), &faults());
    sim.attach_drive(root_);
    return sim.handle(request);
  }
  void hold(const std::string& folder, int code, double seconds) {
    const std::string answer = control(json::write_compact(json::Value::object(
        {{"op", "hold_folder"}, {"path", folder}, {"code", code}, {"seconds", seconds}})));
    ASSERT_FALSE(platform::sim::is_control_error(answer)) << answer;
  }

  std::expected<void, SwitchFailure> run(const std::string& install, const std::string& staging,
                                         const std::string& backup) {
    return safe_switch_directory(platform().files, SwitchTiming{clock_}, install, staging, backup);
  }
  std::expected<void, SwitchFailure> run() { return run(install_, staging_, backup_); }

  std::string install_, parent_, staging_, backup_;
};

TEST_F(ComponentSwitchTest, TheOldFolderGoesAsideAndTheNewOneTakesItsPlace) {
  component(install_, "old");
  component(staging_, "new");
  ASSERT_TRUE(run());
  EXPECT_EQ(what(install_), "new");
  EXPECT_EQ(what(backup_), "old");
  EXPECT_FALSE(exists(staging_));
}

TEST_F(ComponentSwitchTest, WithoutAnInstallFolderNoBackupIsMade) {
  component(staging_, "new");
  ASSERT_TRUE(run());
  EXPECT_EQ(what(install_), "new");
  EXPECT_FALSE(exists(backup_));
}

// Refusals before anything moves: every folder stays as it was.
TEST_F(ComponentSwitchTest, RefusalsMoveNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string staging;
    std::string backup;
    std::string message;
  };
  const std::string elsewhere = join(join(parent_, "elsewhere"), "ZoroRarudiVare.staging-1-a");
  const std::vector<Case> cases{
      {"install folder is a junction",
       [this] {
         component(join(parent_, "real"), "old");
         const std::string made = control(json::write_compact(json::Value::object(
             {{"op", "reparse"}, {"path", install_}, {"kind", "junction"}, {"target", join(parent_, "real")}})));
         ASSERT_FALSE(platform::sim::is_control_error(made)) << made;
       },
       "", "", std::string(kSwitchNotPlainDirectory)},
      {"backup name taken by a folder", [this] { make_folders(backup_); }, "", "",
       std::string(kSwitchTargetAppeared)},
      {"backup name taken by an empty file",
       [this] { ASSERT_TRUE(platform().files.write_whole(backup_, std::string())); }, "", "",
       std::string(kSwitchTargetAppeared)},
      {"staging in another parent", [&, this] { component(elsewhere, "new"); }, elsewhere, "",
       std::string(kSwitchBoundaryInvalid)},
      {"staging equal to the backup", [] {}, "", "staging", std::string(kSwitchBoundaryInvalid)},
      {"a NUL in the staging path", [] {}, std::string("C:\\x\0y", 6), "",
       std::string(kPathHasNul)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (std::string(c.name) != "install folder is a junction") component(install_, "old");
    component(staging_, "new");
    c.arrange();
    const std::string staging = c.staging.empty() ? staging_ : c.staging;
    const std::string backup = c.backup == "staging" ? staging_ : backup_;
    auto result = run(install_, staging, backup);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, switch_stage::kBackupFailed);
    EXPECT_EQ(result.error().error.message, c.message);
    EXPECT_FALSE(result.error().backup_retained);
    EXPECT_EQ(result.error().attempts, 0u);
    EXPECT_EQ(what(install_), "old");
    EXPECT_EQ(what(staging_), "new");
  }
}

TEST_F(ComponentSwitchTest, AShortHoldIsWaitedOut) {
  component(install_, "old");
  component(staging_, "new");
  hold(install_, 32, 1.0);
  const std::uint64_t start = clock_.monotonic_ns();
  ASSERT_TRUE(run());
  EXPECT_GE(clock_.monotonic_ns() - start, 1'000'000'000u);
  EXPECT_EQ(what(install_), "new");
  EXPECT_EQ(what(backup_), "old");
}

TEST_F(ComponentSwitchTest, AHoldLongerThanTheBudgetFailsTheBackup) {
  component(install_, "old");
  component(staging_, "new");
  hold(install_, 32, 4.0);
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, switch_stage::kBackupFailed);
  EXPECT_EQ(result.error().error_os_code, 32u);
  EXPECT_EQ(result.error().error.os_code, 32u);
  // 50 + 100 + 200 ms, then 250 ms each until 3 s have passed.
  EXPECT_GE(result.error().attempts, 13u);
  EXPECT_LE(result.error().attempts, 15u);
  EXPECT_TRUE(result.error().had_previous);
  EXPECT_EQ(what(install_), "old");
  EXPECT_FALSE(exists(backup_));
}

TEST_F(ComponentSwitchTest, OtherErrorsAreNotRetried) {
  component(install_, "old");
  component(staging_, "new");
  faults().fail_next("SetFileInformationByHandle", platform::win32::kFileNotFound);
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().attempts, 1u);
  EXPECT_EQ(result.error().error_os_code, platform::win32::kFileNotFound);
  EXPECT_EQ(what(install_), "old");
}

TEST_F(ComponentSwitchTest, ATargetAppearingBetweenAttemptsEndsTheMove) {
  component(install_, "old");
  component(staging_, "new");
  faults().fail_next("SetFileInformationByHandle", platform::win32::kSharingViolation);
  clock_.set_after_sleep([this] { (void)platform().files.write_whole(backup_, std::string("someone else's")); });
  auto result = run();
  clock_.set_after_sleep(nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, switch_stage::kBackupFailed);
  EXPECT_EQ(result.error().error.message, kSwitchTargetAppeared);
  EXPECT_EQ(result.error().attempts, 1u);
  EXPECT_EQ(*platform().files.read_file(backup_), "someone else's");
  EXPECT_EQ(what(install_), "old");
}

TEST_F(ComponentSwitchTest, PathsLongerThan260CharactersMove) {
  std::string deep = parent_;
  while (deep.size() < 300) deep = join(deep, std::string(40, 'd'));
  const std::string install = join(deep, "ZoroRarudiVare");
  const std::string staging = join(deep, "ZoroRarudiVare.staging-1-a");
  const std::string backup = join(deep, "ZoroRarudiVare.previous-1-a");
  component(install, "old");
  component(staging, "new");
  ASSERT_TRUE(run(install, staging, backup));
  EXPECT_EQ(what(install), "new");
  EXPECT_EQ(what(backup), "old");
}

TEST_F(ComponentSwitchTest, AFailedMoveInPutsTheOldFolderBack) {
  component(install_, "old");
  component(staging_, "new");
  faults().fail_next("SetFileInformationByHandle", platform::win32::kFileNotFound, 1);
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, switch_stage::kSwitchFailed);
  EXPECT_TRUE(result.error().had_previous);
  EXPECT_FALSE(result.error().backup_retained);
  EXPECT_EQ(what(install_), "old");
  EXPECT_EQ(what(staging_), "new");
  EXPECT_FALSE(exists(backup_));
}

TEST_F(ComponentSwitchTest, AFailedRestoreLeavesTheOldFolderInTheBackup) {
  component(install_, "old");
  component(staging_, "new");
  // The move-in and then the restore fail, neither with a code worth a retry.
  faults().fail_next("SetFileInformationByHandle", platform::win32::kFileNotFound, 1);
  faults().fail_next("SetFileInformationByHandle", platform::win32::kFileNotFound);
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, switch_stage::kRestoreFailed);
  EXPECT_TRUE(result.error().backup_retained);
  ASSERT_TRUE(result.error().switch_error);
  EXPECT_EQ(result.error().switch_error_os_code, platform::win32::kFileNotFound);
  EXPECT_EQ(result.error().error_os_code, platform::win32::kFileNotFound);
  EXPECT_FALSE(exists(install_));
  EXPECT_EQ(what(backup_), "old");
  EXPECT_EQ(what(staging_), "new");
}

TEST(ComponentVerbatimPath, FormsAndRefusals) {
  EXPECT_EQ(*to_verbatim_path("C:\\a\\.\\b\\..\\c"), "\\\\?\\C:\\a\\c");
  EXPECT_EQ(*to_verbatim_path("C:/a/b"), "\\\\?\\C:\\a\\b");
  EXPECT_EQ(*to_verbatim_path("\\\\srv\\share\\x"), "\\\\?\\UNC\\srv\\share\\x");
  EXPECT_EQ(*to_verbatim_path("\\\\?\\C:\\a\\..\\b"), "\\\\?\\C:\\a\\..\\b");
  EXPECT_EQ(to_verbatim_path(std::string("C:\\a\0b", 6)).error().message, kPathHasNul);
  EXPECT_FALSE(to_verbatim_path(""));
  EXPECT_FALSE(to_verbatim_path("relative\\x"));
}

// The start after a switch that a crash or a failed restore cut short.
class ComponentSwitchRecoveryTest : public ComponentSwitchTest {
 protected:
  void journal(bool had_previous) {
    storage::AtomicWriter writer(platform().files, platform().directories, platform().random);
    auto hooks = journal_hooks(writer, platform().files, journal_path(), install_, staging_, backup_);
    ASSERT_TRUE(hooks.before_first_rename(had_previous));
  }
  std::string journal_path() { return *component_switch_journal_path(platform().environment); }
  Result<void> recover() {
    return recover_component_switch({platform().environment, platform().files, platform().directories, clock_});
  }
};

TEST_F(ComponentSwitchRecoveryTest, TheOldFolderComesBackWhenTheInstallFolderIsMissing) {
  component(backup_, "old");
  component(staging_, "new");
  journal(true);
  ASSERT_TRUE(recover());
  EXPECT_EQ(what(install_), "old");
  EXPECT_FALSE(exists(backup_));
  EXPECT_FALSE(exists(staging_));
  EXPECT_FALSE(exists(journal_path()));
}

TEST_F(ComponentSwitchRecoveryTest, ANewComponentInPlaceKeepsItsBackupForTheCleanUp) {
  component(install_, "new");
  component(backup_, "old");
  journal(true);
  ASSERT_TRUE(recover());
  EXPECT_EQ(what(install_), "new");
  EXPECT_EQ(what(backup_), "old");
  EXPECT_FALSE(exists(journal_path()));
}

TEST_F(ComponentSwitchRecoveryTest, NothingMovedRemovesTheStaging) {
  component(install_, "old");
  component(staging_, "new");
  journal(true);
  ASSERT_TRUE(recover());
  EXPECT_EQ(what(install_), "old");
  EXPECT_FALSE(exists(staging_));
  EXPECT_FALSE(exists(journal_path()));
}

TEST_F(ComponentSwitchRecoveryTest, AHeldBackupKeepsTheJournalForTheNextStart) {
  component(backup_, "old");
  journal(true);
  hold(backup_, 32, 10);
  auto first = recover();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().message.starts_with("旧组件恢复失败：")) << first.error().message;
  EXPECT_TRUE(exists(journal_path()));
  hold(backup_, 32, 0);
  ASSERT_TRUE(recover());
  EXPECT_EQ(what(install_), "old");
}

TEST_F(ComponentSwitchRecoveryTest, AJournalNamingForeignFoldersIsNotActedOn) {
  const std::string foreign = join(parent_, "Documents");
  component(foreign, "mine");
  storage::AtomicWriter writer(platform().files, platform().directories, platform().random);
  ASSERT_TRUE(writer.write_text(journal_path(),
                                json::to_pretty(ComponentSwitchJournal{install_, foreign, backup_, true})));
  ASSERT_FALSE(recover());
  EXPECT_EQ(what(foreign), "mine");
  EXPECT_TRUE(exists(journal_path()));
}

}  // namespace
}  // namespace kova::update
