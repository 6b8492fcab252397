// The component install cut short by a crash between its folder renames, across real
// desktop starts on a persisted machine with the outside services playing the update
// site: the next start's recovery puts the old component back, and leaves none of the
// install's staging or backup folders and none of its temporaries. An uninstall cut
// short leaves the whole component or, after the next start, nothing of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "json/json.h"
#include "modes/desktop_process.h"
#include "platform/sim/machine/fault_plan.h"
#include "support/outside_services_process.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using testing::DesktopProcess;
using testing::eventually;

constexpr const char* kInstallFolder = "C:\\Users\\Player\\AppData\\Local\\com.vendrel.brumel\\ZoroRarudiVare";

class LivePlayerInstallRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::make_scratch_folder("lp");
    services_ = std::make_unique<testing::OutsideServices>(root_);
    ASSERT_TRUE(services_->start()) << services_->first_output();
  }
  void TearDown() override {
    services_.reset();
    if (!HasFailure()) testing::remove_tree(root_);
  }
  std::unique_ptr<DesktopProcess> start() {
    auto app = std::make_unique<DesktopProcess>(root_);
    EXPECT_TRUE(app->started()) << app->stderr_text();
    EXPECT_TRUE(eventually([&] { return app->invoke("startup_recovery_status") == "200 1"; })) << app->stderr_text();
    return app;
  }
  std::string install_host_path() { return testing::host_file_under(root_, kInstallFolder); }
  std::vector<std::string> backups() {
    std::vector<std::string> out;
    const auto parent = std::filesystem::path(install_host_path()).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(parent))
      if (entry.path().filename().string().starts_with("ZoroRarudiVare.previous-")) out.push_back(entry.path());
    return out;
  }

  std::string root_;
  std::unique_ptr<testing::OutsideServices> services_;
};

TEST_F(LivePlayerInstallRestart, ACrashAfterTheBackupRenameIsUndoneByTheNextStart) {
  services_->control(R"({"op":"place_component","version":"1.3.9"})");
  services_->control(R"({"op":"publish","channel":"component","version":"1.4.0"})");
  {
    auto app = start();
    ASSERT_NE(app->invoke("live_player_update_check").find(R"("phase":"available")"), std::string::npos);
    ASSERT_NE(app->invoke("live_player_download").find(R"("phase":"verified")"), std::string::npos);
    // The journal's rename and the move aside pass; the move in does not come.
    auto armed = app->client().Post("/__test/machine", app->auth(),
                                    R"({"op":"fault","spec":"crash:SetFileInformationByHandle@2"})", "application/json");
    ASSERT_TRUE(armed && armed->status == 200);
    app->invoke("live_player_install");
    EXPECT_EQ(app->wait_for_exit(std::chrono::seconds(60)), platform::sim::kCrashExitCode);
  }
  // Between the renames: the old component in its backup, no install folder.
  EXPECT_FALSE(std::filesystem::exists(install_host_path()));
  ASSERT_EQ(backups().size(), 1u);

  auto app = start();
  EXPECT_EQ(testing::read_host_file(install_host_path() + "/version.txt"), "1.3.9");
  EXPECT_TRUE(backups().empty());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(install_host_path()).parent_path() /
                                       "component-switch.json"));
  const std::string installation = app->invoke("live_player_check_installation");
  EXPECT_NE(installation.find("1.3.9"), std::string::npos) << installation;
}

// Killed in the extraction, at the journal's write, between the renames or in the
// backup's removal: after one restart the install folder holds one whole version, and
// beside it nothing the install made is left.
TEST_F(LivePlayerInstallRestart, ACrashAnywhereInTheInstallLeavesNoStagingBackupOrTemporary) {
  // The package's files and folders are made relative to held folders (NtCreateFile);
  // every rename and removal goes through the entry's own handle
  // (SetFileInformationByHandle): the journal's rename, the move aside, the move in, the
  // journal's removal, then the backup's.
  const char* crash_points[] = {"crash:NtCreateFile@10",
                                "crash:WriteFile@12",
                                "crash:SetFileInformationByHandle",
                                "crash:SetFileInformationByHandle@2",
                                "crash:SetFileInformationByHandle@9",
                                "crash:SetFileInformationByHandle@17"};
  std::string version = "1.4.0";
  services_->control(R"({"op":"place_component","version":"1.3.9"})");
  for (const char* spec : crash_points) {
    services_->control(R"({"op":"publish","channel":"component","version":")" + version + R"("})");
    {
      auto app = start();
      ASSERT_NE(app->invoke("live_player_update_check").find(R"("phase":"available")"), std::string::npos) << spec;
      ASSERT_NE(app->invoke("live_player_download").find(R"("phase":"verified")"), std::string::npos) << spec;
      auto armed = app->client().Post("/__test/machine", app->auth(),
                                      std::string(R"({"op":"fault","spec":")") + spec + R"("})", "application/json");
      ASSERT_TRUE(armed && armed->status == 200);
      app->invoke("live_player_install");
      ASSERT_EQ(app->wait_for_exit(std::chrono::seconds(60)), platform::sim::kCrashExitCode) << spec;
    }
    auto app = start();
    const auto parent = std::filesystem::path(install_host_path()).parent_path();
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(parent)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".staging-") != std::string::npos || name.find(".previous-") != std::string::npos ||
          name.ends_with(".tmp"))
        left.insert(name);
    }
    EXPECT_TRUE(left.empty()) << spec << ": " << *left.begin();
    const std::string installed = testing::read_host_file(install_host_path() + "/version.txt");
    EXPECT_TRUE(installed == "1.3.9" || installed == "1.4.0" || installed == version) << spec << ": " << installed;
    version = "1.4." + std::to_string(std::stoi(version.substr(4)) + 1);
  }
}

// Killed at the rename aside, before the first file goes, amid the files, amid the
// folders and at the last folder: after one restart the component is whole, or nothing
// of it is left anywhere beside the install path and the page hears it is not installed.
TEST_F(LivePlayerInstallRestart, ACrashAnywhereInTheUninstallLeavesTheWholeComponentOrNothing) {
  struct Case {
    const char* crash;
    bool intact;
  };
  // The rename aside and every removal go through the entry's own handle
  // (SetFileInformationByHandle).
  const Case cases[] = {{"crash:SetFileInformationByHandle", true},
                        {"crash:SetFileInformationByHandle@1", false},
                        {"crash:SetFileInformationByHandle@13", false},
                        {"crash:SetFileInformationByHandle@4", false},
                        {"crash:SetFileInformationByHandle@9", false}};
  const auto parent = std::filesystem::path(install_host_path()).parent_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crash);
    services_->control(R"({"op":"place_component","version":"1.3.9"})");
    {
      auto app = start();
      auto armed = app->client().Post("/__test/machine", app->auth(),
                                      std::string(R"({"op":"fault","spec":")") + c.crash + R"("})", "application/json");
      ASSERT_TRUE(armed && armed->status == 200);
      app->invoke("live_player_uninstall");
      ASSERT_EQ(app->wait_for_exit(std::chrono::seconds(60)), platform::sim::kCrashExitCode);
    }
    auto app = start();
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(parent))
      if (entry.path().filename().string().starts_with("ZoroRarudiVare."))
        left.insert(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << *left.begin();
    const std::string installation = app->invoke("live_player_check_installation");
    if (c.intact) {
      EXPECT_EQ(testing::read_host_file(install_host_path() + "/version.txt"), "1.3.9");
      EXPECT_NE(installation.find(R"("installed":true)"), std::string::npos) << installation;
    } else {
      EXPECT_FALSE(std::filesystem::exists(install_host_path()));
      EXPECT_NE(installation.find(R"("installed":false)"), std::string::npos) << installation;
    }
  }
}

}  // namespace
}  // namespace kova
