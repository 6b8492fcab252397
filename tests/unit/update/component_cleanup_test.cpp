// Old component backups: what the walk keeps and why, what the clean-up removes and how
// it reports the rest; the uninstall's removal of the install folder.
#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/paths.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sys_error.h"
#include "storage/tree_removal.h"
#include "support/sim_test.h"
#include "unit/update/component_fixture.h"
#include "update/component_cleanup.h"
#include "update/component_folder.h"
#include "update/component_package.h"

namespace kova::update {
namespace {

using platform::paths::join;

// Builds real folder trees on the simulated disk, with the component directly below the app's
// local data folder and the backups beside it.
class ComponentCleanupTest : public kova::testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    local_ = *app_local_data_dir(platform().environment);
    install_ = join(local_, "ZoroRarudiVare");
    make_folders(local_);
  }

  // Creates the missing folders from the top down. The recursion stops at a parent that exists, is
  // empty or equals the folder itself, as a drive root may. The result of the creation is ignored
  // because the folder may already be there.
  void make_folders(const std::string& folder) {
    const auto above = platform::paths::parent(folder);
    if (above && !above->empty() && *above != folder && !exists(*above)) make_folders(*above);
    (void)platform().files.create_directory(folder);
  }
  void write(const std::string& path, const std::string& content = "x") {
    make_folders(*platform::paths::parent(path));
    ASSERT_TRUE(platform().files.write_whole(path, content));
  }
  bool exists(const std::string& path) { return static_cast<bool>(platform().files.link_metadata(path)); }
  void place_intact(const std::string& folder) {
    ASSERT_TRUE(extract_component_package(platform().files, kova::testing::write_raw_zip(testing::component_entries("1.4.0")),
                                          folder));
  }
  // The token is what follows the prefix: "1-a" gives ZoroRarudiVare.previous-1-a beside the
  // install folder.
  std::string backup(const std::string& token) { return join(local_, "ZoroRarudiVare.previous-" + token); }
  void junction(const std::string& path, const std::string& target) {
    platform::sim::SimControl sim(machine(), &faults());
    sim.attach_drive(root_);
    const std::string made = sim.handle(json::write_compact(
        json::Value::object({{"op", "reparse"}, {"path", path}, {"kind", "junction"}, {"target", target}})));
    ASSERT_FALSE(platform::sim::is_control_error(made)) << made;
  }
  Result<void> uninstall() { return uninstall(install_); }
  Result<void> uninstall(const std::string& folder) {
    // The fixed writer identity 4242 and 1 ends up in the name of the folder set aside.
    // aside_folders() looks for exactly these numbers, so the two must change together.
    const ComponentRemoval removal{platform().files, platform().directories, platform().random,
                                   storage::WriterIdentity{4242, 1}};
    return remove_component_install(removal, local_, folder);
  }
  // What uninstalls set aside, named after the writer uninstall() passes.
  std::vector<std::string> aside_folders() {
    std::vector<std::string> aside;
    const auto listed = platform().directories.list(local_);
    for (const auto& entry : *listed)
      if (entry.name.starts_with("ZoroRarudiVare.removing-4242-1-")) aside.push_back(join(local_, entry.name));
    return aside;
  }
  // No value means the folder may be deleted; otherwise the text is the reason for keeping it.
  std::optional<std::string> walk(const std::string& folder, BackupWalkLimits limits = {}) {
    return verify_old_component_folder(platform().files, platform().directories, folder, limits);
  }

  std::string local_, install_;
};

TEST_F(ComponentCleanupTest, TheWalkKeepsWhatMustNotBeDeleted) {
  const std::string b = backup("1-a");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    BackupWalkLimits limits;
    std::optional<std::string> reason;
  };
  // The backup folder itself is not counted: nested(64) puts 64 folders below it and still passes,
  // and the 65th is too deep.
  const auto nested = [&](int levels) {
    std::string folder = b;
    for (int i = 0; i < levels; ++i) folder = join(folder, "d");
    make_folders(folder);
  };
  // The entry limit is lowered to 10 so the boundary needs no huge tree: 10 files pass, 11 do not.
  // The report lies in a subfolder and ends in .TXT, so the walk has to look below the top level
  // and ignore the case of the ending. A junction inside the backup and a backup that is itself a
  // junction have different messages.
  const std::vector<Case> cases{
      {"64 levels", [&] { nested(64); }, {}, std::nullopt},
      {"65 levels", [&] { nested(65); }, {}, "旧组件目录层级过深，已保留备份。"},
      {"entries at the cap", [&] { for (int i = 0; i < 10; ++i) write(join(b, "f" + std::to_string(i))); },
       {.entries = 10}, std::nullopt},
      {"one entry more", [&] { for (int i = 0; i < 11; ++i) write(join(b, "f" + std::to_string(i))); },
       {.entries = 10}, "旧组件条目超过核验上限，已保留备份。"},
      {"a junction inside",
       [&] {
         write(join(join(local_, "elsewhere"), "keep.txt"));
         make_folders(b);
         junction(join(b, "link"), join(local_, "elsewhere"));
       },
       {}, "旧组件含链接，已保留备份。"},
      {"a parse report in upper case", [&] { write(join(join(b, "logs"), "佐罗瓦-解析报告-0612.TXT")); }, {},
       "旧组件中含解析报告，已保留备份；请先将报告保存在组件目录之外，再清理旧版本。"},
      {"the backup itself a junction",
       [&] {
         make_folders(join(local_, "elsewhere"));
         junction(b, join(local_, "elsewhere"));
       },
       {}, "旧组件含链接或异常目录，已保留备份。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilding the machine keeps files of one case from adding to the depth or the entry count
    // of the next.
    TearDown();
    SetUp();
    c.arrange();
    EXPECT_EQ(walk(b, c.limits), c.reason);
  }
}

// The product name must come first and the ending must be .txt in any case. What lies between may
// be empty, as in the first name.
TEST(ComponentParseReportName, ProductNameReportAndTextEnding) {
  EXPECT_TRUE(is_parse_report_name("佐罗瓦-解析报告-.txt"));
  EXPECT_TRUE(is_parse_report_name("佐罗瓦-解析报告-2026.Txt"));
  EXPECT_FALSE(is_parse_report_name("佐罗瓦-解析报告-2026.log"));
  EXPECT_FALSE(is_parse_report_name("解析报告-2026.txt"));
}

TEST_F(ComponentCleanupTest, CleanBackupsGoAndTheRestIsReported) {
  place_intact(install_);
  place_intact(backup("1-a"));
  // A backup in the archive folder is cleaned up like one beside the component, and together with
  // 1-a it makes the 2 in the message.
  place_intact(join(join(local_, "ComponentBackups"), "ZoroRarudiVare.previous-0-z"));
  write(join(backup("2-b"), "佐罗瓦-解析报告-1.TXT"));
  auto cleaned = cleanup_old_components(platform().files, platform().directories, install_);
  // One kept backup turns the whole result into an error, although two others were removed. The
  // message therefore has to carry the number removed as well as the path and reason of the one
  // that stayed.
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error().message,
            "已清理 2 个旧版本，1 个清理失败：" + backup("2-b") +
                "：旧组件中含解析报告，已保留备份；请先将报告保存在组件目录之外，再清理旧版本。");
  EXPECT_FALSE(exists(backup("1-a")));
  EXPECT_TRUE(exists(backup("2-b")));
  EXPECT_TRUE(exists(join(install_, "version.txt")));

  // With the report gone the backup is an empty folder, which the clean-up accepts, so the second
  // run returns a count of 1.
  ASSERT_TRUE(platform().files.delete_file(join(backup("2-b"), "佐罗瓦-解析报告-1.TXT")));
  auto again = cleanup_old_components(platform().files, platform().directories, install_);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, 1u);
}

TEST_F(ComponentCleanupTest, AnIncompleteInstallKeepsEveryBackup) {
  place_intact(install_);
  // A single missing file makes the component incomplete. Nothing is deleted then, because the
  // backup may be the last complete copy.
  ASSERT_TRUE(platform().files.delete_file(join(install_, "hostfxr.dll")));
  place_intact(backup("1-a"));
  auto cleaned = cleanup_old_components(platform().files, platform().directories, install_);
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error().message, "当前组件不完整，已保留全部旧版本备份。");
  EXPECT_TRUE(exists(backup("1-a")));
}

TEST_F(ComponentCleanupTest, TheUninstallRemovesOnlyTheInstallFolder) {
  place_intact(install_);
  place_intact(backup("1-a"));
  ASSERT_TRUE(uninstall());
  EXPECT_FALSE(exists(install_));
  // The uninstall renames the folder aside before deleting it, so success also means that no
  // renamed remainder is left.
  EXPECT_TRUE(aside_folders().empty());
  EXPECT_TRUE(exists(backup("1-a")));
  // The backup beside a missing component now blocks a second uninstall.
  EXPECT_FALSE(uninstall());
}

// A refused rename leaves the whole component where it was; a removal cut short
// leaves nothing at the install path and the rest aside under this process's name,
// for a start after it ended.
TEST_F(ComponentCleanupTest, AFailedUninstallLeavesTheWholeComponentOrNothingAtItsPath) {
  struct Case {
    const char* operation;
    int skip;
    bool intact;
  };
  // The skip count picks the call that fails. With 0 it is the rename, so the component must still
  // be whole; with 1, 3 and 13 the rename has succeeded and a deletion fails, so the install path
  // is already empty.
  const Case cases[] = {
      // The rename aside, then the removal's deletions, all through the entries' handles.
      {"SetFileInformationByHandle", 0, true},
      {"SetFileInformationByHandle", 1, false},
      {"SetFileInformationByHandle", 13, false},
      {"SetFileInformationByHandle", 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + "@" + std::to_string(c.skip));
    place_intact(install_);
    // The fault hits one call and is then used up, which is why the uninstall further down can
    // succeed without clearing it.
    faults().fail_next(c.operation, platform::win32::kAccessDenied, c.skip);
    auto failed = uninstall();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("卸载组件失败：")) << failed.error().message;
    const std::vector<std::string> aside = aside_folders();
    if (c.intact) {
      EXPECT_TRUE(*component_files_intact(platform().files, install_));
      EXPECT_TRUE(aside.empty());
      // Removes the intact component so that the next case starts from an empty install path.
      ASSERT_TRUE(uninstall());
      continue;
    }
    EXPECT_FALSE(exists(install_));
    ASSERT_EQ(aside.size(), 1u);
    // The message names the folder left aside and says it will be removed at the next start, so
    // the user knows where the remaining files are.
    EXPECT_NE(failed.error().message.find(aside[0] + "，下次启动时清除"), std::string::npos) << failed.error().message;
    // The remainder is removed by hand, or the next case would find two folders aside instead of
    // one.
    ASSERT_TRUE(storage::remove_tree(platform().files, aside[0]));
  }
}

// No component and no backup is the end state an uninstall aims for, so it succeeds. A backup
// beside a missing component is different and blocks it, as the test of the plain uninstall shows.
TEST_F(ComponentCleanupTest, NothingToUninstallIsNoFailure) {
  EXPECT_TRUE(uninstall());
}

// The link is removed as an entry of its own. Following it would delete a component that lives
// elsewhere.
TEST_F(ComponentCleanupTest, AJunctionAtTheInstallPathGoesItselfAndItsTargetStays) {
  const std::string target = join(local_, "Player");
  place_intact(target);
  junction(install_, target);
  ASSERT_TRUE(uninstall());
  EXPECT_FALSE(exists(install_));
  EXPECT_TRUE(exists(join(target, "ZoroRarudiVare.exe")));
}

TEST_F(ComponentCleanupTest, TheUninstallRefuses) {
  place_intact(install_);
  // The folder name is right but the parent is not, and that alone is enough to refuse before
  // anything is touched.
  auto elsewhere = uninstall(join(join(local_, "other"), "ZoroRarudiVare"));
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().message, "组件安装路径校验失败，未执行卸载");

  // An incomplete component with a backup beside it awaits a decision by the user, so the
  // uninstall refuses and leaves the remaining files in place.
  ASSERT_TRUE(platform().files.delete_file(join(install_, "coreclr.dll")));
  place_intact(backup("1-a"));
  auto pending = uninstall();
  ASSERT_FALSE(pending);
  EXPECT_TRUE(pending.error().message.starts_with("检测到待处理的旧组件备份，且当前组件不完整：")) << pending.error().message;
  EXPECT_TRUE(exists(join(install_, "version.txt")));
}

// The path is compared as text. A different case or a detour through ".." is refused even though
// Windows would reach the same folder, so a caller has to pass the path in its exact form.
TEST(ComponentInstallFolderPlace, ParentAndNameExactly) {
  EXPECT_TRUE(is_expected_install_folder("C:\\L\\Brumel", "C:\\L\\Brumel\\ZoroRarudiVare"));
  EXPECT_FALSE(is_expected_install_folder("C:\\L\\Brumel", "C:\\L\\Brumel\\zororarudivare"));
  EXPECT_FALSE(is_expected_install_folder("C:\\L\\Brumel", "C:\\L\\Other\\ZoroRarudiVare"));
  EXPECT_FALSE(is_expected_install_folder("C:\\L\\Brumel", "C:\\L\\Brumel\\x\\..\\ZoroRarudiVare"));
}

}  // namespace
}  // namespace kova::update
