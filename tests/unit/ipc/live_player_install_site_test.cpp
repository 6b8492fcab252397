// The component's road through the command table against the maker's update site
// played by the outside services over TLS: check, download, install and uninstall,
// with the site's faults, the shell's states and the operation gate.
#include <gtest/gtest.h>

#include "app/operation_gate.h"
#include "json/json.h"
#include "platform/paths.h"
#include "unit/ipc/update_site_fixture.h"
#include "update/component_folder.h"
#include "update/live_player_state.h"
#include "update/live_player_update.h"

namespace kova::ipc {
namespace {

class LivePlayerInstallSiteTest : public testing::UpdateSiteCommandTest {
 protected:
  void SetUp() override {
    UpdateSiteCommandTest::SetUp();
    states_.manage(state_, "kova::update::LivePlayerUpdateState");
    states_.manage(gate_, "kova::app::OperationGate");
    states_.manage(live_player_, "kova::update::LivePlayerState");
    install_ = *update::component_install_dir(platform().environment);
  }
  void TearDown() override {
    state_->verified_package.reset();
    UpdateSiteCommandTest::TearDown();
  }

  json::Value status_of(const std::string& command) {
    auto answer = invoke(command, "{}");
    EXPECT_TRUE(answer.ok) << command << " → " << answer.json;
    return json::parse(answer.json).value_or(json::Value());
  }
  void publish_and_check(const std::string& version) {
    control(R"({"op":"publish","channel":"component","version":")" + version + R"("})");
    ASSERT_EQ(text(status_of("live_player_update_check"), "phase"), "available");
  }
  void fault_package(const std::string& answer, int times) {
    std::string url;
    {
      std::lock_guard lock(state_->mutex);
      url = state_->manifest->url;
    }
    const std::string path = url.substr(url.find("/updates/"));
    control(R"({"op":"fault","path":")" + path + R"(","times":)" + std::to_string(times) + R"(,"answer":)" + answer +
            "}");
  }

  std::shared_ptr<update::LivePlayerUpdateState> state_ = std::make_shared<update::LivePlayerUpdateState>();
  std::shared_ptr<app::OperationGate> gate_ = std::make_shared<app::OperationGate>();
  std::shared_ptr<update::LivePlayerState> live_player_ = std::make_shared<update::LivePlayerState>();
  std::string install_;
};

TEST_F(LivePlayerInstallSiteTest, CheckDownloadInstallUninstall) {
  publish_and_check("1.4.0");
  fault_package(R"({"status":503})", 2);
  const json::Value downloaded = status_of("live_player_download");
  EXPECT_EQ(text(downloaded, "phase"), "verified") << json::write_compact(downloaded);

  auto again = invoke("live_player_download", "{}");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.json, json::write_compact(json::Value("请先检查到可用的组件更新。")));

  std::string staged;
  {
    std::lock_guard lock(state_->mutex);
    staged = state_->verified_package->path();
  }
  const json::Value installed = status_of("live_player_install");
  EXPECT_EQ(text(installed, "phase"), "updated") << json::write_compact(installed);
  EXPECT_EQ(kova::testing::read_host_file(platform::paths::join(install_, "version.txt")), "1.4.0");
  EXPECT_FALSE(kova::testing::host_file_exists(staged));
  EXPECT_EQ(gate_->state(), app::GateState::Idle);

  auto removed = invoke("live_player_uninstall", "{}");
  ASSERT_TRUE(removed.ok) << removed.json;
  EXPECT_EQ(removed.json, "null");
  EXPECT_FALSE(kova::testing::host_file_exists(install_));
}

TEST_F(LivePlayerInstallSiteTest, DownloadFailuresFromTheSite) {
  struct Case {
    const char* name;
    const char* answer;
    int times;
    const char* message;
  };
  const Case cases[] = {
      {"three server errors", R"({"status":503})", 3, "组件下载返回了失败状态：HTTP 503 Service Unavailable"},
      {"not found", R"({"status":404})", 1, "组件下载返回了失败状态：HTTP 404 Not Found"},
      {"a redirect", R"({"redirect":"https://service.kova.example/elsewhere.zip"})", 1,
       "组件下载返回了失败状态：HTTP 302 Found"},
      {"announced above 256 MiB", R"({"content_length":268435457,"truncate_after":0})", 1,
       "组件更新包超过 256 MiB，已拒绝。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control(R"({"op":"faults"})");
    publish_and_check("1.4.0");
    fault_package(c.answer, c.times);
    const json::Value status = status_of("live_player_download");
    EXPECT_EQ(text(status, "phase"), "error");
    EXPECT_EQ(text(status, "message"), c.message);
  }
}

TEST_F(LivePlayerInstallSiteTest, InstallRefusals) {
  control(R"({"op":"publish","channel":"component","version":"1.4.0"})");
  status_of("live_player_update_check");
  auto early = invoke("live_player_install", "{}");
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.json, json::write_compact(json::Value("尚无经过校验的组件更新包。")));
  EXPECT_EQ(state_->status.error_code, "component_update_failed");

  status_of("live_player_update_check");
  status_of("live_player_download");
  auto busy = gate_->begin_exclusive_operation(app::ExclusiveKind::ComponentUninstall);
  ASSERT_TRUE(busy);
  auto gated = invoke("live_player_install", "{}");
  EXPECT_FALSE(gated.ok);
  EXPECT_EQ(gated.json, json::write_compact(json::Value(app::kGateBusy)));
  EXPECT_FALSE(kova::testing::host_file_exists(install_));
}

}  // namespace
}  // namespace kova::ipc
