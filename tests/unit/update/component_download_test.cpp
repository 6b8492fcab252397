// The component download against a stand-in update site: its retries and pauses, the
// status it shows meanwhile, its size cap and deadline, and what it stages.
#include <gtest/gtest.h>

#include <regex>

#include "json/json.h"
#include "support/sim_test.h"
#include "unit/update/component_fixture.h"
#include "unit/update/stand_in_site.h"
#include "update/component_download.h"

namespace kova::update {
namespace {

using namespace testing;

class ComponentDownloadTest : public kova::testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    entry_ = config_entry(kEndpoint, maker_public_key_base64());
    package_ = kova::testing::write_raw_zip(component_entries("1.4.0"));
    make_available(signed_manifest(package_, "1.4.0"));
    temp_ = *platform().environment.temp_folder();
    (void)platform().files.create_directory(temp_.substr(0, temp_.size() - 1));
  }
  void TearDown() override {
    state_.verified_package.reset();
    SimTest::TearDown();
  }

  void make_available(const Manifest& manifest) {
    state_.manifest = manifest;
    state_.status.phase = "available";
    state_.status.version = manifest.version;
  }

  ComponentDownloadContext context() {
    return ComponentDownloadContext{platform().environment, platform().files, platform().random, clock_, site_,
                                    &entry_, deadline_};
  }
  json::Value download() {
    auto reply = run_component_download(context(), state_);
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().message);
    return reply ? *reply : json::Value();
  }
  static std::string text(const json::Value& status, std::string_view key) {
    const json::Value* value = status.find(key);
    if (!value || value->is_null()) return "null";
    return value->as_string() ? *value->as_string() : json::write_compact(*value);
  }
  std::size_t temp_files() {
    auto listed = platform().directories.list(temp_);
    return listed ? listed->size() : 0;
  }

  json::Value entry_;
  std::string package_;
  std::string temp_;
  std::chrono::milliseconds deadline_{600'000};
  StandInSite site_;
  LivePlayerUpdateState state_;
};

TEST_F(ComponentDownloadTest, TwoServerErrorsThenThePackage) {
  std::string seen_message;
  std::uint64_t seen_downloaded = 1;
  site_.answers = {{.status = 503}, {.status = 503}, {.body = package_}};
  site_.answers.back().before_read = [&] {
    if (!seen_message.empty()) return;
    std::lock_guard lock(state_.mutex);
    seen_message = state_.status.message;
    seen_downloaded = state_.status.downloaded;
  };
  const std::uint64_t start = clock_.monotonic_ns();
  const json::Value status = download();
  EXPECT_EQ(clock_.monotonic_ns() - start, 1'050'000'000u);
  EXPECT_EQ(seen_message, "组件下载重试中（3/3）…");
  EXPECT_EQ(seen_downloaded, 0u);
  EXPECT_EQ(text(status, "phase"), "verified");
  EXPECT_EQ(text(status, "message"), "组件包校验通过，可以安全安装。");
  EXPECT_EQ(text(status, "canInstall"), "true");
  EXPECT_EQ(text(status, "downloaded"), std::to_string(package_.size()));
  ASSERT_EQ(site_.requests.size(), 3u);
  EXPECT_FALSE(site_.requests[0].follow_redirects);
  EXPECT_TRUE(site_.requests[0].headers.empty());
  ASSERT_TRUE(state_.verified_package);
  EXPECT_EQ(kova::testing::read_host_file(state_.verified_package->path()), package_);
  EXPECT_TRUE(state_.verified_package->path().starts_with(temp_));
  // The staged file's own name: the fixed prefix, six letters or digits, no extension.
  EXPECT_TRUE(std::regex_match(state_.verified_package->path().substr(temp_.size()),
                               std::regex("kova-live-player-verified-[A-Za-z0-9]{6}")))
      << state_.verified_package->path();
}

// Failures after the start: the status in phase "error" with the message and its code.
TEST_F(ComponentDownloadTest, FailuresBecomeTheStatus) {
  struct Case {
    const char* name;
    std::deque<StandInSite::Answer> answers;
    std::size_t requests;
    std::string message;
    std::string code;
  };
  const Error refused{"connection refused", platform::http_failure::kConnectFailed};
  const std::vector<Case> cases{
      {"three server errors", {{.status = 503}, {.status = 503}, {.status = 503}}, 3,
       "组件下载返回了失败状态：HTTP 503 Service Unavailable", "http_status_error"},
      {"not found", {{.status = 404}}, 1, "组件下载返回了失败状态：HTTP 404 Not Found", "http_status_error"},
      {"a redirect is not followed", {{.status = 302}}, 1, "组件下载返回了失败状态：HTTP 302 Found",
       "http_status_error"},
      {"refused every time", {{.failure = refused}, {.failure = refused}, {.failure = refused}}, 3,
       "组件下载失败 [network_connect_failed]：connection refused", "network_connect_failed"},
      {"another failure is not retried", {{.failure = Error{"bad request", ""}}}, 1,
       "组件下载失败 [network_request_failed]：bad request", "network_request_failed"},
      {"announced above 256 MiB", {{.body = "x", .announced = 268'435'457}}, 1, "组件更新包超过 256 MiB，已拒绝。",
       "component_update_failed"},
      {"a tampered package", {{.body = package_ + "!"}}, 1, "组件包 SHA-256 不匹配，旧组件未改变。",
       "package_hash_mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site_.answers = c.answers;
    site_.requests.clear();
    make_available(signed_manifest(package_, "1.4.0"));
    bool body_read = false;
    if (std::string(c.name).starts_with("announced")) site_.answers.front().before_read = [&] { body_read = true; };
    const std::size_t files_before = temp_files();
    const json::Value status = download();
    EXPECT_EQ(text(status, "phase"), "error");
    EXPECT_EQ(text(status, "message"), c.message);
    EXPECT_EQ(text(status, "errorCode"), c.code);
    EXPECT_EQ(text(status, "canInstall"), "false");
    EXPECT_EQ(site_.requests.size(), c.requests);
    EXPECT_FALSE(body_read);
    EXPECT_EQ(temp_files(), files_before);
    EXPECT_FALSE(state_.verified_package);
  }
}

TEST_F(ComponentDownloadTest, ABodyWithoutLengthIsCutAtTheCap) {
  std::optional<std::uint64_t> total_seen = 7;
  site_.answers = {{.body = package_, .announce_length = false, .size = 300'000}};
  site_.answers.front().before_read = [&] {
    std::lock_guard lock(state_.mutex);
    if (state_.status.downloaded > 0) total_seen = state_.status.total;
  };
  ComponentDownloadContext shortened = context();
  shortened.package_limit = 200'000;
  auto reply = run_component_download(shortened, state_);
  ASSERT_TRUE(reply);
  EXPECT_EQ(text(*reply, "message"), "组件更新包超过 256 MiB，已拒绝。");
  EXPECT_EQ(total_seen, std::nullopt);
  EXPECT_EQ(site_.requests.size(), 1u);
}

TEST_F(ComponentDownloadTest, TheDeadlineEndsRetriesAndPauses) {
  deadline_ = std::chrono::milliseconds(0);
  site_.answers = {{.status = 503}, {.body = package_}};
  const json::Value status = download();
  EXPECT_EQ(text(status, "message"), "组件下载失败 [network_timeout]：下载及重试已超过10分钟。");
  EXPECT_EQ(text(status, "errorCode"), "network_timeout");
}

TEST_F(ComponentDownloadTest, RefusalsLeaveTheStateAsItWas) {
  site_.answers = {{.body = package_}};
  download();
  const std::string staged = state_.verified_package->path();
  auto again = run_component_download(context(), state_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "请先检查到可用的组件更新。");
  EXPECT_EQ(state_.status.phase, "verified");

  state_.status.phase = "downloading";
  EXPECT_EQ(run_component_download(context(), state_).error().message, "组件更新任务正在进行。");
  state_.status.phase = "available";
  state_.manifest.reset();
  EXPECT_EQ(run_component_download(context(), state_).error().message, "请先检查组件更新。");
  EXPECT_TRUE(kova::testing::host_file_exists(staged));
}

TEST_F(ComponentDownloadTest, ANewPackageReplacesTheStagedOne) {
  site_.answers = {{.body = package_}, {.body = package_}};
  download();
  const std::string first = state_.verified_package->path();
  make_available(signed_manifest(package_, "1.4.0"));
  download();
  EXPECT_NE(state_.verified_package->path(), first);
  EXPECT_FALSE(kova::testing::host_file_exists(first));
}

}  // namespace
}  // namespace kova::update
