// The install of a staged package against a recording hand-off: readiness, the full
// re-check with its messages, and the retryable state after each late failure.
#include <gtest/gtest.h>

#include "support/sim_test.h"
#include "unit/update/app_update_fixture.h"
#include "update/app_update_install.h"
#include "update/staged_file.h"

namespace kova::update {
namespace {

using namespace testing;

class AppUpdateInstall : public kova::testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    entry_ = shipped_updater_entry();
    stage(bytes_, signed_release(bytes_, "0.1.124"));
  }
  void TearDown() override {
    reset_update_state(state_);
    SimTest::TearDown();
  }

  // A verified package on disk, as a download leaves it.
  void stage(const std::string& bytes, const AppRelease& release) {
    auto& files = platform().files;
    path_ = *platform().environment.temp_folder() + "kova-verified-update-abc123";
    state_.staged_package.reset();
    auto handle = files.create_new_temporary(path_);
    ASSERT_TRUE(handle);
    state_.staged_package = std::make_unique<StagedUpdatePackage>(files, *handle, path_);
    ASSERT_TRUE(write_all(files, *handle, bytes));
    state_.pending_update = release;
    state_.status.phase = std::string(app_phase::kVerified);
    state_.status.can_install = true;
  }

  Result<UpdateStatus> install() {
    InstallHandOff hand_off{
        [this]() -> Result<void> {
          steps_.push_back("prepare_exit");
          if (!restore_failure_.empty()) return fail(restore_failure_);
          return {};
        },
        [this] { steps_.push_back("exit_restore_failed"); },
        [this] { steps_.push_back("installer_launching"); },
        [this](const AppRelease& release, std::string_view package) -> Result<void> {
          steps_.push_back("launch " + release.version);
          launched_bytes_ = std::string(package);
          if (!launch_failure_.empty()) return fail(launch_failure_);
          return {};
        },
        [this] { steps_.push_back("launch_failed"); }};
    return install_app_update(state_, platform().files, &entry_, "0.1.123", hand_off);
  }

  const std::string bytes_ = installer_package("0.1.124");
  UpdateState state_;
  json::Value entry_;
  std::string path_;
  std::vector<std::string> steps_;
  std::string restore_failure_;
  std::string launch_failure_;
  std::string launched_bytes_;
};

TEST_F(AppUpdateInstall, AVerifiedPackageIsHandedOverAfterTheExitPreparation) {
  auto status = install();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->phase, "installing");
  EXPECT_EQ(status->message, "正在安全退出并启动安装器…");
  EXPECT_FALSE(status->can_install);
  EXPECT_EQ(steps_, (std::vector<std::string>{"prepare_exit", "installer_launching", "launch 0.1.124"}));
  EXPECT_EQ(launched_bytes_, bytes_);
  EXPECT_TRUE(state_.staged_package);
}

TEST_F(AppUpdateInstall, NotReadyIsRefusedAndChangesNothing) {
  state_.status.phase = std::string(app_phase::kAvailable);
  EXPECT_EQ(install().error().message, "请先下载并校验可用更新。");
  state_.status.phase = std::string(app_phase::kError);
  state_.status.can_install = false;
  EXPECT_EQ(install().error().message, "请先下载并校验可用更新。");
  state_.status.can_install = true;
  state_.pending_update.reset();
  EXPECT_EQ(install().error().message, "更新清单已丢失。");
  EXPECT_TRUE(steps_.empty());
  EXPECT_TRUE(platform().files.metadata(path_));
}

TEST_F(AppUpdateInstall, TheFullRecheckFailsIntoErrorAndDeletesTheFile) {
  struct Case {
    const char* what;
    std::string version;
    std::function<void()> change;
    std::string expected;
  };
  const std::string not_above = "暂存版本不高于当前版本，已拒绝安装。 请重新下载。";
  for (const Case& c : std::vector<Case>{
           {"same version", "0.1.123", {}, not_above},
           {"older", "0.1.0", {}, not_above},
           {"higher pre-release", "0.2.0-rc.1", {}, not_above},
           {"version unreadable", "next", {}, "更新版本无效。 请重新下载。"},
           {"altered on disk", "0.1.124",
            [this] {
              const auto handle = state_.staged_package->handle();
              ASSERT_TRUE(platform().files.seek(handle, 0, platform::SeekFrom::end));
              ASSERT_TRUE(write_all(platform().files, handle, "x"));
            },
            "暂存更新包签名校验失败，当前版本未改变。 请重新下载。"},
           {"source no longer configured", "0.1.124", [this] { entry_ = json::Value::object({}); },
            "更新源尚未配置。 请重新下载。"},
           {"protection relaxed since", "0.1.124",
            [this] { entry_.insert("dangerousAcceptInvalidCerts", json::Value(true)); },
            "更新配置不允许关闭传输、证书或版本保护。 请重新下载。"},
       }) {
    entry_ = shipped_updater_entry();
    steps_.clear();
    const std::string bytes = installer_package(c.version);
    stage(bytes, signed_release(bytes, c.version));
    if (c.change) c.change();
    auto status = install();
    ASSERT_TRUE(status) << c.what;
    EXPECT_EQ(status->phase, "error") << c.what;
    EXPECT_EQ(status->message, c.expected) << c.what;
    EXPECT_FALSE(status->can_install);
    EXPECT_FALSE(state_.staged_package);
    EXPECT_FALSE(platform().files.metadata(path_)) << c.what;
    EXPECT_TRUE(steps_.empty()) << c.what;
  }
}

TEST_F(AppUpdateInstall, ARestoreFailureKeepsThePackageForARetry) {
  restore_failure_ = "游戏运行策略恢复失败";
  auto failed = install();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->phase, "error");
  EXPECT_EQ(failed->message, "恢复或组件退出失败，更新未启动：游戏运行策略恢复失败。新操作已暂停，请重试安全退出或安装。");
  EXPECT_TRUE(failed->can_install);
  EXPECT_EQ(steps_, (std::vector<std::string>{"prepare_exit", "exit_restore_failed"}));
  EXPECT_TRUE(platform().files.metadata(path_));

  restore_failure_.clear();
  steps_.clear();
  auto retried = install();
  EXPECT_EQ(retried->phase, "installing");
  EXPECT_EQ(steps_.back(), "launch 0.1.124");
}

TEST_F(AppUpdateInstall, AnInstallerThatDoesNotStartLeavesItVerified) {
  launch_failure_ = "NSIS 安装器启动失败：拒绝访问。";
  auto failed = install();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->phase, "verified");
  EXPECT_EQ(failed->message, "安装器未能启动，当前版本未改变：NSIS 安装器启动失败：拒绝访问。。可重试。");
  EXPECT_TRUE(failed->can_install);
  EXPECT_EQ(steps_.back(), "launch_failed");
  EXPECT_TRUE(platform().files.metadata(path_));
}

}  // namespace
}  // namespace kova::update
