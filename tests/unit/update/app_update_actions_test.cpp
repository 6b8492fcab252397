// The `app_update` actions over a simulated machine and a stand-in release site: the
// request reader, check, download and staging, cancel, discard, and the refusals.
#include <gtest/gtest.h>

#include "json/json.h"
#include "storage/temporary_sweep.h"
#include "support/sim_test.h"
#include "unit/update/app_update_fixture.h"
#include "unit/update/stand_in_site.h"
#include "update/app_update_actions.h"

namespace kova::update {
namespace {

using namespace testing;

std::string release_json(const std::string& version, const std::string& signature,
                         const std::optional<std::string>& notes = "notes",
                         const std::string& url = "https://service.kova.example/updates/app/packages/Kova_0.1.124_x64-setup.zip") {
  json::Value record = json::Value::object({{"version", json::Value(version)}});
  if (notes) record.push("notes", json::Value(*notes));
  record.push("platforms", json::Value::object({{"windows-x86_64", json::Value::object({{"url", json::Value(url)},
                                                                                        {"signature",
                                                                                         json::Value(signature)}})}}));
  return json::write_compact(record);
}

UpdateRequest action(std::string_view name) {
  return *read_update_request(json::Value::object({{"action", json::Value(name)}}));
}

TEST(UpdateRequestReader, ActionTagOnly) {
  auto extra = read_update_request(json::Value::object({{"action", json::Value("status")}, {"x", json::Value(1)}}));
  ASSERT_TRUE(extra);
  EXPECT_TRUE(std::holds_alternative<UpdateStatusAction>(*extra));
  auto capital = read_update_request(json::Value::object({{"action", json::Value("Status")}}));
  ASSERT_FALSE(capital);
  EXPECT_NE(capital.error().message.find(
                "unknown variant `Status`, expected one of `status`, `check`, `download`, `cancel`, `discard`, "
                "`install`"),
            std::string::npos)
      << capital.error().message;
  auto missing = read_update_request(json::Value::object({}));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing field `action`"), std::string::npos) << missing.error().message;
}

class AppUpdateActions : public kova::testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    reset_update_state(state_);
    entry_ = shipped_updater_entry();
  }
  // The staged file goes while the machine is still there.
  void TearDown() override {
    reset_update_state(state_);
    SimTest::TearDown();
  }

  AppUpdateContext context() {
    return AppUpdateContext{site_,
                            platform().files,
                            platform().environment,
                            platform().random,
                            platform().processes,
                            &entry_,
                            [this]() -> Result<void> {
                              if (gate_refusal_.empty()) return {};
                              return fail(gate_refusal_);
                            },
                            {},
                            ending_.get_token()};
  }
  Result<UpdateStatus> run(std::string_view name) { return run_app_update(context(), state_, action(name)); }

  void publish(const std::string& bytes, const std::string& signature, std::optional<std::string> notes = "notes") {
    site_.answers.push_back({.body = release_json("0.1.124", signature, notes)});
    site_.answers.push_back({.body = bytes});
  }
  void publish_signed() { publish(bytes_, app_signature(bytes_, app_comment("0.1.124"))); }

  std::string temp_folder() { return *platform().environment.temp_folder(); }

  const std::string bytes_ = installer_package("0.1.124");
  StandInSite site_;
  UpdateState state_;
  json::Value entry_;
  std::string gate_refusal_;
  std::stop_source ending_;  // the process's
};

TEST_F(AppUpdateActions, CheckOutcomesBecomeTheStatus) {
  site_.answers.push_back({.status = 204});
  auto up_to_date = run("check");
  ASSERT_TRUE(up_to_date);
  EXPECT_EQ(up_to_date->phase, "up_to_date");
  EXPECT_EQ(up_to_date->message, "当前已是此发布通道的最新版本。");

  const std::string notes = std::string(3999, 'n') + "更新";
  publish(bytes_, "c2ln", notes);
  auto available = run("check");
  ASSERT_TRUE(available);
  EXPECT_EQ(available->phase, "available");
  EXPECT_EQ(available->message, "发现新版本。");
  EXPECT_EQ(available->version, "0.1.124");
  EXPECT_EQ(available->notes, std::string(3999, 'n') + "更");
  EXPECT_TRUE(state_.pending_update);

  site_.answers.push_front(
      {.body = release_json("0.1.124", "c2ln", std::nullopt, "https://mirror.kova.example/Kova.zip")});
  auto mirror = run("check");
  ASSERT_TRUE(mirror);
  EXPECT_EQ(mirror->phase, "error");
  EXPECT_EQ(mirror->message, "更新包地址不属于已固定的发布站点。");
  EXPECT_FALSE(state_.pending_update);
  EXPECT_EQ(run("download").error().message, "请先检查并确认可用更新。");
}

TEST_F(AppUpdateActions, SourceConfigurationDecidesBeforeAnyRequest) {
  entry_ = json::Value::object({});
  auto unconfigured = run("check");
  EXPECT_EQ(unconfigured->phase, "unconfigured");
  EXPECT_EQ(unconfigured->message, "更新发布源尚未配置。");
  entry_ = shipped_updater_entry();
  entry_.insert("allow-downgrades", json::Value(true));
  auto refused = run("check");
  EXPECT_EQ(refused->phase, "error");
  EXPECT_EQ(refused->message, "更新配置不允许关闭传输、证书或版本保护。");
  EXPECT_TRUE(site_.requests.empty());
}

TEST_F(AppUpdateActions, DownloadStagesTheVerifiedPackageInTheTemporaryFolder) {
  publish_signed();
  ASSERT_TRUE(run("check"));
  auto verified = run("download");
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->phase, "verified");
  EXPECT_TRUE(verified->can_install);
  EXPECT_EQ(verified->message, "更新包签名校验通过，可以安装并重启。");
  EXPECT_EQ(verified->downloaded, bytes_.size());
  EXPECT_EQ(verified->total, bytes_.size());
  ASSERT_TRUE(state_.staged_package);
  const std::string path = state_.staged_package->path();
  EXPECT_TRUE(path.starts_with(temp_folder() + "kova-verified-update-")) << path;
  // Named after this process, then six letters or digits.
  const std::string named = temp_folder() + storage::tagged_prefix("kova-verified-update-",
                                                                    storage::current_writer_identity(platform().processes));
  EXPECT_TRUE(path.starts_with(named)) << path;
  EXPECT_EQ(path.size(), named.size() + 6);
  auto& files = platform().files;
  const platform::FileHandle handle = state_.staged_package->handle();
  ASSERT_TRUE(files.seek(handle, 0, platform::SeekFrom::begin));
  std::string on_disk(bytes_.size() + 1, '\0');
  auto read = files.read(handle, on_disk);
  ASSERT_TRUE(read);
  on_disk.resize(*read);
  EXPECT_EQ(on_disk, bytes_);

  // With a package staged a check changes nothing and asks nobody.
  const std::size_t asked = site_.requests.size();
  auto unchanged = run("check");
  EXPECT_EQ(*unchanged, *verified);
  EXPECT_EQ(site_.requests.size(), asked);
  EXPECT_EQ(run("download").error().message, "更新包已完成校验。");

  auto discarded = run("discard");
  EXPECT_EQ(discarded->phase, "idle");
  EXPECT_EQ(discarded->message, "暂存更新已丢弃。");
  EXPECT_FALSE(discarded->version);
  EXPECT_FALSE(platform().files.metadata(path));
  EXPECT_FALSE(state_.pending_update);
}

TEST_F(AppUpdateActions, WithoutInstallEnabledTheDownloadSaysToInstallByHand) {
  entry_.insert("installEnabled", json::Value("yes"));
  publish_signed();
  ASSERT_TRUE(run("check"));
  auto verified = run("download");
  EXPECT_EQ(verified->phase, "verified");
  EXPECT_FALSE(verified->can_install);
  EXPECT_EQ(verified->message, "更新包签名校验通过；自动安装尚未开放，请从官网下载并手动安装。");
  EXPECT_EQ(run("install").error().message, "此版本未启用自动安装，请下载支持自动安装的新版本。");
}

TEST_F(AppUpdateActions, DownloadFailuresKeepTheReleaseForARetry) {
  struct Case {
    const char* what;
    std::string signature;
    StandInSite::Answer package;
    std::string expected;
  };
  const std::string facility = "下载或签名校验失败，当前版本未改变；可重新下载。";
  for (Case& c : std::vector<Case>{
           {"foreign key", app_signature(bytes_, app_comment("0.1.124"), foreign_key()), {.body = bytes_}, facility},
           {"comment for another version", app_signature(bytes_, app_comment("0.1.125")), {.body = bytes_},
            "签名未绑定当前版本，已拒绝更新包。"},
           {"server error", app_signature(bytes_, app_comment("0.1.124")), {.status = 503}, facility},
           {"announced too large", app_signature(bytes_, app_comment("0.1.124")),
            {.body = bytes_, .announced = kAppPackageLimit + 1}, "更新包超过允许的大小，已拒绝。"},
       }) {
    reset_update_state(state_);
    site_.answers.clear();
    site_.answers.push_back({.body = release_json("0.1.124", c.signature)});
    site_.answers.push_back(c.package);
    ASSERT_TRUE(run("check")) << c.what;
    auto failed = run("download");
    ASSERT_TRUE(failed) << c.what;
    EXPECT_EQ(failed->phase, "error") << c.what;
    EXPECT_EQ(failed->message, c.expected) << c.what;
    EXPECT_FALSE(failed->can_install);
    EXPECT_FALSE(state_.staged_package);
    EXPECT_FALSE(state_.cancel_signal);
    EXPECT_TRUE(state_.pending_update) << c.what;
  }
}

// The user's cancel or the process's ending, in the body: the download ends as
// cancelled and nothing is staged.
TEST_F(AppUpdateActions, CancelOrTheProcesssEndingDuringTheBodyEndsTheDownload) {
  for (const bool by_ending : {false, true}) {
    SCOPED_TRACE(by_ending ? "ending" : "cancel");
    reset_update_state(state_);
    site_.answers.push_back({.body = release_json("0.1.124", app_signature(bytes_, app_comment("0.1.124")))});
    int reads = 0;
    site_.answers.push_back({.size = 8 * platform::kHttpReadLimit, .before_read = [&] {
                               if (++reads != 3) return;
                               if (by_ending) {
                                 ending_.request_stop();
                                 return;
                               }
                               auto during = run("cancel");
                               EXPECT_EQ(during->phase, "downloading");
                             }});
    ASSERT_TRUE(run("check"));
    auto cancelled = run("download");
    EXPECT_EQ(cancelled->phase, "error");
    EXPECT_EQ(cancelled->message, "下载已取消，当前版本未改变。");
    EXPECT_EQ(reads, 3);
    EXPECT_FALSE(state_.staged_package);
    // Without a task a cancel changes nothing.
    EXPECT_EQ(*run("cancel"), *cancelled);
  }
}

TEST_F(AppUpdateActions, ACancelledCheckIsAnErrorAndKeepsNoRelease) {
  // The channel has a newer release, but the cancel comes while its record is read.
  site_.answers.push_back({.body = release_json("0.1.124", "c2ln"), .before_read = [&] {
                             EXPECT_EQ(run("cancel")->phase, "checking");
                           }});
  auto cancelled = run("check");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->phase, "error");
  EXPECT_EQ(cancelled->message, "更新检查已取消，当前版本未改变。");
  EXPECT_FALSE(cancelled->version);
  EXPECT_FALSE(state_.pending_update);
  EXPECT_FALSE(state_.cancel_signal);
  EXPECT_EQ(run("download").error().message, "请先检查并确认可用更新。");
}

TEST_F(AppUpdateActions, AStagingFileThatCannotBeMadeOrWrittenFailsTheDownloadAndLeavesNoFile) {
  const auto staged_files = [this] {
    std::vector<std::string> names;
    for (const auto& entry : platform().directories.list(temp_folder()).value_or(std::vector<platform::DirectoryEntry>{}))
      if (entry.name.starts_with("kova-verified-update-")) names.push_back(entry.name);
    return names;
  };
  struct Case {
    const char* call;
    std::string message;
  };
  for (const Case& c : {Case{"CreateFileW", "无法创建更新暂存文件。"},
                        Case{"WriteFile", "更新包暂存失败，当前版本未改变。"},
                        Case{"FlushFileBuffers", "更新包暂存失败，当前版本未改变。"}}) {
    reset_update_state(state_);
    site_.answers.clear();
    publish_signed();
    ASSERT_TRUE(run("check")) << c.call;
    faults().fail_next(c.call, platform::win32::kDiskFull);
    auto failed = run("download");
    ASSERT_TRUE(failed) << c.call;
    EXPECT_EQ(failed->phase, "error") << c.call;
    EXPECT_EQ(failed->message, c.message) << c.call;
    EXPECT_FALSE(failed->can_install) << c.call;
    EXPECT_FALSE(state_.staged_package) << c.call;
    EXPECT_TRUE(state_.pending_update) << c.call;
    EXPECT_TRUE(staged_files().empty()) << c.call << ": " << staged_files().front();
  }
  // Nothing is held against the next attempt.
  reset_update_state(state_);
  publish_signed();
  ASSERT_TRUE(run("check"));
  EXPECT_EQ(run("download")->phase, "verified");
  EXPECT_EQ(staged_files().size(), 1u);
}

TEST_F(AppUpdateActions, RefusalsChangeNothing) {
  state_.status.phase = std::string(app_phase::kDownloading);
  state_.pending_update = AppRelease{"0.1.124", std::nullopt, std::nullopt, "https://x/y", "s"};
  const UpdateStatus busy = state_.status;
  EXPECT_EQ(run("check").error().message, "更新任务正在进行。");
  EXPECT_EQ(run("download").error().message, "更新任务正在进行，请等待或取消。");
  EXPECT_EQ(run("discard").error().message, "请先取消正在进行的更新任务。");
  EXPECT_EQ(state_.status, busy);

  reset_update_state(state_);
  gate_refusal_ = "退出恢复未完成，请先从托盘重试安全退出。";
  for (std::string_view name : {"check", "download", "discard"})
    EXPECT_EQ(run(name).error().message, gate_refusal_) << name;
  EXPECT_TRUE(run("status"));
  EXPECT_TRUE(site_.requests.empty());
}

}  // namespace
}  // namespace kova::update
