// The component update check through the command table against the maker's update site
// played by the outside services over TLS: what it answers for placed components and
// published releases, and what the packages the site serves pass of the install's
// checks with the keys the build ships.
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "config/app_context.h"
#include "json/json.h"
#include "platform/shell/shell_core.h"
#include "support/outside_services_process.h"
#include "support/recording_reply.h"
#include "support/sim_test.h"
#include "unit/ipc/update_site_fixture.h"
#include "update/component_folder.h"
#include "update/component_manifest.h"
#include "update/component_package.h"
#include "update/live_player_update.h"

namespace kova::ipc {
namespace {

using testing::RecordingReply;

class LivePlayerUpdateSiteTest : public testing::UpdateSiteCommandTest {
 protected:
  void SetUp() override {
    UpdateSiteCommandTest::SetUp();
    states_.manage(state_, "kova::update::LivePlayerUpdateState");
  }
  void TearDown() override {
    state_->verified_package.reset();
    UpdateSiteCommandTest::TearDown();
  }

  json::Value check() {
    auto answer = invoke("live_player_update_check", "{}");
    EXPECT_TRUE(answer.ok) << answer.json;
    return json::parse(answer.json).value_or(json::Value());
  }

  // The bytes at `url` through the machine's own network.
  std::string fetch(const std::string& url) {
    platform::HttpRequest request;
    request.url = url;
    auto response = platform().http.send(request);
    EXPECT_TRUE(response) << (response ? "" : response.error().message);
    if (!response) return {};
    EXPECT_EQ((*response)->status(), 200u) << url;
    std::string body;
    std::string piece(platform::kHttpReadLimit, '\0');
    while (true) {
      auto n = (*response)->read(piece);
      if (!n || *n == 0) break;
      body.append(piece.data(), *n);
    }
    return body;
  }

  std::shared_ptr<update::LivePlayerUpdateState> state_ = std::make_shared<update::LivePlayerUpdateState>();
};

TEST_F(LivePlayerUpdateSiteTest, APublishedReleaseIsAvailableWhereNothingIsInstalled) {
  const json::Value before = check();
  EXPECT_EQ(text(before, "message"), "组件更新清单返回了失败状态：HTTP 404 Not Found");
  EXPECT_EQ(text(before, "errorCode"), "http_status_error");

  control(R"({"op":"publish","channel":"component","version":"1.4.0","notes":"更稳的播放"})");
  const json::Value status = check();
  EXPECT_EQ(text(status, "phase"), "available") << json::write_compact(status);
  EXPECT_EQ(text(status, "message"), "可以下载并安装组件。");
  EXPECT_EQ(text(status, "version"), "1.4.0");
  EXPECT_EQ(text(status, "notes"), "更稳的播放");
  std::lock_guard lock(state_->mutex);
  ASSERT_TRUE(state_->manifest);
  EXPECT_EQ(state_->manifest->url, "https://service.kova.example/updates/component/packages/ZoroRarudiVare-1.4.0.zip");
}

// What a check answers for the component in place (and a backup beside it) against a
// published release; every case on a fresh machine.
struct SiteCase {
  const char* name;
  const char* placed;   // a place_component request's members, or none
  const char* backup;   // the same, placed as a backup beside the install folder
  const char* publish;  // a publish request's members
  const char* fault;    // armed over the manifest, or none
  const char* phase;
  const char* message;  // the status's message begins with it
  const char* error_code;
  const char* current;  // the installed version the status names
};

const SiteCase kSiteCases[] = {
    {"SameVersionIntact", R"("version":"1.4.0")", nullptr, R"("version":"1.4.0")", nullptr, "up_to_date",
     "当前组件已是最新版本。", nullptr, "1.4.0"},
    {"NewerRelease", R"("version":"1.3.9")", nullptr, R"("version":"1.4.0")", nullptr, "available", "发现组件新版本。",
     nullptr, "1.3.9"},
    {"RequiredFileMissingIsARepair",
     R"("version":"1.4.0","variants":{"omit":["runtime/ocr/tessdata/chi_sim.traineddata"]})", nullptr,
     R"("version":"1.4.0")", nullptr, "available", "可以下载并修复组件安装。", nullptr, "1.4.0"},
    {"AFolderNamedLikeARequiredFileIsNoFile",
     R"("version":"1.4.0","variants":{"omit":["Web/index.html"],"extra":[{"name":"Web/index.html/"}]})", nullptr,
     R"("version":"1.4.0")", nullptr, "available", "可以下载并修复组件安装。", nullptr, "1.4.0"},
    {"Downgrade", R"("version":"1.4.0")", nullptr, R"("version":"1.3.9")", nullptr, "error",
     "更新源版本 1.3.9 低于本地版本 1.4.0，已拒绝降级。", "component_update_failed", "1.4.0"},
    {"BackupBesideAnIncompleteInstall", R"("version":"1.4.0","variants":{"omit":["hostfxr.dll"]})",
     R"("version":"1.3.9")", R"("version":"1.4.0")", nullptr, "error", "检测到待处理的旧组件备份，且当前组件不完整：",
     "recovery_backup_pending", "1.4.0"},
    {"CommentWithoutTheVersion", nullptr, nullptr,
     R"("version":"1.4.0","variants":{"comment":"timestamp:1750000000\tversion: 1.4.0"})", nullptr, "error",
     "组件包签名未绑定清单版本。", "package_signature_invalid", nullptr},
    {"ForeignPackageAddress", nullptr, nullptr,
     R"("version":"1.4.0","variants":{"url":"https://mirror.kova.example/updates/component/packages/ZoroRarudiVare-1.4.0.zip"})",
     nullptr, "error", "组件包必须来自固定发布站点的 HTTPS 地址。", "component_update_failed", nullptr},
    {"RedirectIsNotFollowed", nullptr, nullptr, R"("version":"1.4.0")",
     R"({"redirect":"https://service.kova.example/elsewhere.json"})", "error",
     "组件更新清单返回了失败状态：HTTP 302 Found", "http_status_error", nullptr},
};

class LivePlayerUpdateSiteCases : public LivePlayerUpdateSiteTest, public ::testing::WithParamInterface<SiteCase> {};

TEST_P(LivePlayerUpdateSiteCases, CheckAnswers) {
  const SiteCase& c = GetParam();
  if (c.placed) control(std::string(R"({"op":"place_component",)") + c.placed + "}");
  if (c.backup) {
    auto install = update::component_install_dir(platform().environment);
    ASSERT_TRUE(install);
    const std::string folder = json::write_compact(json::Value(*install + ".previous-1-a"));
    control(std::string(R"({"op":"place_component","folder":)") + folder + "," + c.backup + "}");
  }
  control(std::string(R"({"op":"publish","channel":"component",)") + c.publish + "}");
  if (c.fault)
    control(std::string(R"({"op":"fault","path":"/updates/component/test.json","answer":)") + c.fault + "}");
  const json::Value status = check();
  EXPECT_EQ(text(status, "phase"), c.phase) << json::write_compact(status);
  EXPECT_TRUE(text(status, "message").starts_with(c.message)) << text(status, "message");
  if (c.error_code) {
    EXPECT_EQ(text(status, "errorCode"), c.error_code);
  }
  EXPECT_EQ(text(status, "currentVersion"), c.current ? c.current : "<currentVersion empty>");
  // A refusal empties the manifest slot; a failure leaves it as it was (empty here).
  std::lock_guard lock(state_->mutex);
  EXPECT_EQ(state_->manifest.has_value(), std::string(c.phase) != "error");
}

INSTANTIATE_TEST_SUITE_P(Site, LivePlayerUpdateSiteCases, ::testing::ValuesIn(kSiteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Releases the check accepts, whose packages the install's checks refuse: what the
// download will find in the bytes the site serves.
struct PackageCase {
  const char* name;
  const char* variants;
  const char* refusal;  // empty: the package passes
};

const PackageCase kPackageCases[] = {
    {"AsPublished", "{}", ""},
    {"SignedByTheOtherKey", R"({"signed_by":"other"})", "组件包签名校验失败，旧组件未改变。"},
    {"LegacySignature", R"({"legacy":true})", "组件包签名校验失败，旧组件未改变。"},
    {"WrongDigest", R"({"sha256":"00000000000000000000000000000000000000000000000000000000000000AA"})",
     "组件包 SHA-256 不匹配，旧组件未改变。"},
    {"VersionFileOfAnotherVersion", R"({"version_txt":"1.4.1\n"})", "组件内版本与签名版本不一致。"},
    {"RequiredFileLeftOut", R"({"omit":["coreclr.dll"]})", "组件更新包缺少必需文件：coreclr.dll"},
    {"LinkEntry", R"({"extra":[{"name":"Web/link","text":"../../x","mode":"120777"}]})", "组件包包含不安全路径。"},
    {"ClimbingEntry", R"({"extra":[{"name":"Web/../../evil.dll","text":"x"}]})", "组件包包含不安全路径。"},
};

class LivePlayerPackageCases : public LivePlayerUpdateSiteTest, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(LivePlayerPackageCases, ServedPackagePassesTheInstallChecksOrNot) {
  const PackageCase& c = GetParam();
  control(std::string(R"({"op":"publish","channel":"component","version":"1.4.0","variants":)") + c.variants + "}");
  const json::Value status = check();
  ASSERT_EQ(text(status, "phase"), "available") << json::write_compact(status);

  std::optional<update::Manifest> manifest;
  {
    std::lock_guard lock(state_->mutex);
    manifest = state_->manifest;
  }
  ASSERT_TRUE(manifest);
  const std::string package = fetch(manifest->url);
  ASSERT_FALSE(package.empty());
  const auto record = config::build_app_record();
  auto shipped = update::component_update_config(record.component_settings.find("livePlayerUpdate"));
  ASSERT_TRUE(shipped && *shipped);
  auto verdict = update::verify_component_package(package, *manifest, **shipped);
  if (verdict) verdict = update::inspect_component_archive(package, manifest->version);
  EXPECT_EQ(verdict ? std::string() : verdict.error().message, c.refusal);
}

INSTANTIATE_TEST_SUITE_P(Site, LivePlayerPackageCases, ::testing::ValuesIn(kPackageCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova::ipc
