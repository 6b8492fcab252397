// The component install from a staged, verified package: onto nothing, over an older
// or the same version, with a host running, and every failure of the folder switch
// with what it leaves on disk and in the status; then the uninstall beside a host.
#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/sim/machine/sim_control.h"
#include "storage/atomic_writer.h"
#include "unit/update/component_fixture.h"
#include "unit/update/live_player_fixture.h"
#include "update/component_install.h"
#include "update/component_package.h"
#include "update/component_uninstall.h"
#include "update/live_player_stop.h"
#include "update/staged_file.h"

namespace kova::update {
namespace {

using platform::paths::join;
using namespace testing;

class ComponentInstallTest : public LivePlayerTest {
 protected:
  void SetUp() override {
    LivePlayerTest::SetUp();
    entry_ = config_entry(kEndpoint, maker_public_key_base64());
    parent_ = *platform::paths::parent(folder_);
    writer_ = std::make_unique<storage::AtomicWriter>(platform().files, platform().directories, platform().random);
  }
  void TearDown() override {
    update_.verified_package.reset();
    LivePlayerTest::TearDown();
  }

  static std::string package(const std::string& version) {
    return kova::testing::write_raw_zip(component_entries(version));
  }
  // The package staged and verified, as a download leaves it.
  void stage(const std::string& version, std::string bytes = {}) {
    if (bytes.empty()) bytes = package(version);
    (void)platform().files.create_directory(parent_of_temp());
    auto staged = create_staged_file(platform().files, platform().environment, platform().random, "kova-test-");
    ASSERT_TRUE(staged) << staged.error().message;
    ASSERT_TRUE(write_all(platform().files, (*staged)->handle(), bytes));
    update_.verified_package = std::move(*staged);
    update_.manifest = signed_manifest(bytes, version);
    update_.status.phase = "verified";
    update_.status.can_install = true;
    update_.status.version = version;
  }
  std::string parent_of_temp() {
    const std::string temp = *platform().environment.temp_folder();
    return temp.substr(0, temp.size() - 1);
  }
  void place(const std::string& version, const std::string& folder) {
    ASSERT_TRUE(extract_component_package(platform().files, package(version), folder));
  }

  ComponentInstallContext context() {
    return ComponentInstallContext{platform().environment,
                                   platform().files,
                                   platform().directories,
                                   platform().random,
                                   clock_,
                                   *writer_,
                                   storage::WriterIdentity{4242, 1},
                                   &entry_,
                                   [this] { return take_gate(); },
                                   [this] { return stop_live_player_host(clock_, state_); }};
  }
  Result<json::Value> install() { return run_component_install(context(), update_); }
  json::Value installed() {
    auto reply = install();
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().message);
    return reply ? *reply : json::Value();
  }
  static std::string text(const json::Value& status, std::string_view key) {
    const json::Value* value = status.find(key);
    if (!value || value->is_null()) return "null";
    return value->as_string() ? *value->as_string() : json::write_compact(*value);
  }
  std::string version_in(const std::string& folder) {
    auto v = platform().files.read_file(join(folder, "version.txt"));
    return v ? *v : "<none>";
  }
  // The component folders beside the install folder, by their name's start.
  std::vector<std::string> siblings(const std::string& prefix) {
    std::vector<std::string> out;
    if (auto listed = platform().directories.list(parent_))
      for (const auto& entry : *listed)
        if (entry.name.starts_with(prefix)) out.push_back(join(parent_, entry.name));
    return out;
  }
  std::string control(const std::string& request) {
    platform::sim::SimControl sim(machine(), &faults());
    sim.attach_drive(root_);
    return sim.handle(request);
  }

  // The operation gate as the install sees it: one holder at a time.
  Result<GateRelease> take_gate() {
    if (gate_held_) return fail("已有退出或安装操作正在进行，请等待当前操作完成。");
    gate_held_ = true;
    return GateRelease([this] { gate_held_ = false; });
  }

  json::Value entry_;
  std::string parent_;
  bool gate_held_ = false;
  std::unique_ptr<storage::AtomicWriter> writer_;
  LivePlayerUpdateState update_;
};

TEST_F(ComponentInstallTest, WithoutAVerifiedPackageTheInstallIsRefused) {
  update_.status.phase = "available";
  auto reply = install();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "尚无经过校验的组件更新包。");
  EXPECT_EQ(update_.status.phase, "error");
  EXPECT_EQ(update_.status.error_code, "component_update_failed");
  EXPECT_FALSE(update_.status.can_install);
  EXPECT_FALSE(gate_held_);
}

TEST_F(ComponentInstallTest, AFirstInstallPutsTheNewVersionInPlace) {
  stage("1.4.0");
  const std::string staged = update_.verified_package->path();
  const json::Value status = installed();
  EXPECT_EQ(text(status, "phase"), "updated");
  EXPECT_EQ(text(status, "message"), "组件安装完成，可以直接打开。");
  EXPECT_EQ(text(status, "currentVersion"), "1.4.0");
  EXPECT_EQ(text(status, "version"), "1.4.0");
  EXPECT_EQ(text(status, "canInstall"), "false");
  EXPECT_EQ(version_in(folder_), "1.4.0");
  EXPECT_FALSE(kova::testing::host_file_exists(staged));
  EXPECT_FALSE(update_.verified_package);
  EXPECT_TRUE(update_.manifest);
  EXPECT_TRUE(siblings("ZoroRarudiVare.").empty());
  EXPECT_FALSE(platform().files.link_metadata(join(parent_, "component-switch.json")));
  EXPECT_FALSE(gate_held_);
}

TEST_F(ComponentInstallTest, AnOlderVersionIsReplacedAndItsBackupCleanedUp) {
  place("1.3.9", folder_);
  stage("1.4.0");
  const json::Value status = installed();
  EXPECT_EQ(text(status, "phase"), "updated");
  EXPECT_EQ(version_in(folder_), "1.4.0");
  EXPECT_TRUE(siblings("ZoroRarudiVare.previous-").empty());
}

TEST_F(ComponentInstallTest, TheSameVersionIntactIsNotInstalledAgain) {
  place("1.4.0", folder_);
  stage("1.4.0");
  const json::Value status = installed();
  EXPECT_EQ(text(status, "phase"), "error");
  EXPECT_EQ(text(status, "message"), "本地组件已是该版本，无需重复安装。");
  EXPECT_EQ(text(status, "errorCode"), "component_install_failed");
  EXPECT_EQ(text(status, "canInstall"), "true");
  EXPECT_TRUE(update_.verified_package);
  EXPECT_TRUE(siblings("ZoroRarudiVare.").empty());
}

TEST_F(ComponentInstallTest, AMissingFileIsRepaired) {
  place("1.4.0", folder_);
  ASSERT_TRUE(platform().files.delete_file(join(folder_, "coreclr.dll")));
  stage("1.4.0");
  EXPECT_EQ(text(installed(), "phase"), "updated");
  EXPECT_TRUE(platform().files.metadata(join(folder_, "coreclr.dll")));
}

TEST_F(ComponentInstallTest, ARunningHostIsStoppedFirst) {
  start_registered_host("{}");
  stage("1.4.1");
  EXPECT_EQ(text(installed(), "phase"), "updated");
  EXPECT_FALSE(state_.host);
  EXPECT_EQ(version_in(folder_), "1.4.1");
}

TEST_F(ComponentInstallTest, AHostThatStaysChangesNothing) {
  state_.limits.stop = std::chrono::milliseconds(400);
  start_registered_host(R"({"ignore_eof":8})");
  stage("1.4.1");
  const json::Value status = installed();
  EXPECT_EQ(text(status, "phase"), "error");
  EXPECT_TRUE(text(status, "message").starts_with("组件未能正常退出，旧版本未改变：")) << text(status, "message");
  EXPECT_EQ(version_in(folder_), "1.4.0\n");
  EXPECT_TRUE(siblings("ZoroRarudiVare.").empty());
  EXPECT_TRUE(state_.host);
}

// Failures of the folder switch: the message, whether a retry is allowed, and what
// stays beside the install folder.
TEST_F(ComponentInstallTest, SwitchFailures) {
  struct Case {
    const char* name;
    bool previous;
    std::function<void()> arrange;
    std::string message_start;
    std::string message_end;
    bool can_install;
    std::string installed_version;
    std::size_t stagings_left;
  };
  // The move aside and the move in (then the move back) go through the entries' handles
  // (SetFileInformationByHandle), as do the staging folder's removals.
  const std::vector<Case> cases{
      {"the move-in fails, the old one comes back", true,
       [this] { faults().fail_next("SetFileInformationByHandle", platform::win32::kFileNotFound, 1); },
       "[component_switch_failed] 新组件切换失败：", "；未安装新版，旧版已恢复。", true, "1.3.9", 0},
      {"the move-in fails with nothing to restore", false,
       [this] { faults().fail_next("SetFileInformationByHandle", platform::win32::kFileNotFound); },
       "[component_switch_failed] 新组件切换失败：", "；未安装新版，本次没有旧版需要恢复。", true, "<none>", 0},
      // The staging folder that stays behind is named, not left silently.
      {"the move-in fails and the staging folder stays", true,
       [this] {
         faults().fail_next("SetFileInformationByHandle", platform::win32::kFileNotFound, 1);
         // After the move back and the switch journal's removal.
         faults().fail_next("SetFileInformationByHandle", platform::win32::kAccessDenied, 2);
       },
       "[component_switch_failed] 新组件切换失败：", "：拒绝访问。 (os error 5)", true, "1.3.9", 1},
      {"the restore fails too", true,
       [this] {
         faults().fail_next("SetFileInformationByHandle", platform::win32::kFileNotFound, 1);
         faults().fail_next("SetFileInformationByHandle", platform::win32::kFileNotFound);
       },
       "[component_restore_failed] 新组件切换失败：", "，请勿卸载或删除文件。", false, "<none>", 1},
      {"access denied on the backup", true,
       [this] {
         const std::string held = control(json::write_compact(json::Value::object(
             {{"op", "hold_folder"}, {"path", folder_}, {"code", 5}, {"seconds", 10}})));
         ASSERT_FALSE(platform::sim::is_control_error(held)) << held;
       },
       "[component_backup_failed] 旧组件备份失败，旧目录未切换：",
       " Windows 拒绝访问；请保留诊断并检查文件占用及目录访问权限。", true, "1.3.9", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.previous) place("1.3.9", folder_);
    stage("1.4.0");
    c.arrange();
    const json::Value status = installed();
    const std::string message = text(status, "message");
    EXPECT_EQ(text(status, "phase"), "error");
    EXPECT_TRUE(message.starts_with(c.message_start)) << message;
    EXPECT_TRUE(message.ends_with(c.message_end)) << message;
    EXPECT_EQ(text(status, "canInstall"), c.can_install ? "true" : "false");
    EXPECT_EQ(text(status, "version"), "1.4.0");
    EXPECT_EQ(version_in(folder_), c.installed_version);
    EXPECT_EQ(siblings("ZoroRarudiVare.staging-").size(), c.stagings_left);
    EXPECT_TRUE(update_.verified_package);
    EXPECT_TRUE(update_.manifest);
    EXPECT_FALSE(gate_held_);
  }
}

TEST_F(ComponentInstallTest, AFailedRestoreBlocksTheNextInstallUntilAStartPutsItBack) {
  place("1.3.9", folder_);
  stage("1.4.0");
  faults().fail_next("SetFileInformationByHandle", platform::win32::kFileNotFound, 1);
  faults().fail_next("SetFileInformationByHandle", platform::win32::kFileNotFound);
  installed();
  ASSERT_EQ(siblings("ZoroRarudiVare.previous-").size(), 1u);
  EXPECT_TRUE(platform().files.link_metadata(join(parent_, "component-switch.json")));
  update_.status.can_install = true;
  auto again = install();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().message.starts_with("检测到待处理的旧组件备份")) << again.error().message;
  EXPECT_EQ(update_.status.error_code, "recovery_backup_pending");
}

// The backup this install made goes; the older one with a report stays.
TEST_F(ComponentInstallTest, ABackupWithAParseReportStaysAndTheInstallSucceeds) {
  place("1.3.9", folder_);
  place("1.3.8", join(parent_, "ZoroRarudiVare.previous-1-old"));
  kova::testing::write_host_file(join(join(parent_, "ZoroRarudiVare.previous-1-old"), "佐罗瓦-解析报告-7.TXT"), "r");
  stage("1.4.0");
  const json::Value status = installed();
  EXPECT_EQ(text(status, "phase"), "updated");
  EXPECT_TRUE(text(status, "message").starts_with("组件已安装；旧版本清理未完成：已清理 1 个旧版本，1 个清理失败："))
      << text(status, "message");
}

TEST_F(ComponentInstallTest, ATamperedStagedPackageIsRefused) {
  stage("1.4.0");
  ASSERT_TRUE(platform().files.seek(update_.verified_package->handle(), 0, platform::SeekFrom::end));
  ASSERT_TRUE(write_all(platform().files, update_.verified_package->handle(), "tail"));
  const json::Value status = installed();
  EXPECT_EQ(text(status, "message"), "组件包 SHA-256 不匹配，旧组件未改变。");
  EXPECT_FALSE(platform().files.link_metadata(folder_));
}

class ComponentUninstallTest : public ComponentInstallTest {
 protected:
  Result<void> uninstall() {
    const ComponentUninstallContext context{platform().environment,  platform().files,
                                            platform().directories,  platform().random,
                                            storage::WriterIdentity{4242, 1}, [this] { return take_gate(); }};
    return uninstall_component(context, state_);
  }
};

TEST_F(ComponentUninstallTest, ARunningHostIsRefusedAndAnExitedOneReaped) {
  start_registered_host("{}");
  auto refused = uninstall();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "组件正在运行，请先关闭组件后再卸载；未强杀组件");
  EXPECT_TRUE(platform().files.link_metadata(folder_));

  // The host leaves at the end of its input; the next uninstall reaps it.
  {
    LockedHost locked(state_);
    locked.slot()->input.reset();
    ASSERT_TRUE(locked.slot()->process->wait(std::chrono::minutes(1)));
  }
  ASSERT_TRUE(uninstall());
  EXPECT_FALSE(state_.host);
  EXPECT_FALSE(platform().files.link_metadata(folder_));
  EXPECT_FALSE(gate_held_);
}

TEST_F(ComponentUninstallTest, RefusedWhileStoppingOrBehindTheGate) {
  place_component();
  state_.stopping = true;
  EXPECT_EQ(uninstall().error().message, "主程序正在退出，暂不能卸载组件");
  state_.stopping = false;
  gate_held_ = true;
  EXPECT_EQ(uninstall().error().message, "已有退出或安装操作正在进行，请等待当前操作完成。");
  EXPECT_TRUE(platform().files.link_metadata(folder_));
}

}  // namespace
}  // namespace kova::update
