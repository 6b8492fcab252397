// The release check and the package download against a stand-in site: what the
// endpoint's answers become, the requests' pins, progress, the size limit and cancel.
#include <gtest/gtest.h>

#include "json/json.h"
#include "unit/update/app_update_fixture.h"
#include "unit/update/stand_in_site.h"
#include "update/app_update_release.h"

namespace kova::update {
namespace {

using namespace testing;

std::string record_json(const std::string& version, const std::string& url, const std::string& signature,
                        std::optional<std::string> notes = "notes") {
  json::Value platform = json::Value::object({{"url", json::Value(url)}, {"signature", json::Value(signature)}});
  json::Value record = json::Value::object({{"version", json::Value(version)}});
  if (notes) record.push("notes", json::Value(*notes));
  record.push("pub_date", json::Value("2026-12-01T08:00:00Z"));
  record.push("platforms", json::Value::object({{"windows-x86_64", std::move(platform)}}));
  return json::write_compact(record);
}

const std::string kPackageUrl = "https://service.kova.example/updates/app/packages/Kova_0.1.124_x64-setup.zip";

TEST(ReleaseCheck, EndpointAnswersBecomeOutcomes) {
  const UpdateSourceConfig source = app_source();
  const std::string failed = "更新检查失败：测试通道未发布版本或网络不可用，请稍后重试。";
  struct Case {
    const char* what;
    StandInSite::Answer answer;
    std::string expected;  // "none", "release", or the failure
  };
  for (const Case& c : std::vector<Case>{
           {"nothing published", {.status = 204}, "none"},
           {"newer", {.body = record_json("0.1.124", kPackageUrl, "c2ln")}, "release"},
           {"same version", {.body = record_json("0.1.123", kPackageUrl, "c2ln")}, "none"},
           {"pre-release", {.body = record_json("0.2.0-rc.1", kPackageUrl, "c2ln")}, "none"},
           {"mirror host", {.body = record_json("0.1.124", "https://mirror.kova.example/p.zip", "c2ln")},
            "更新包地址不属于已固定的发布站点。"},
           {"server error", {.status = 500, .body = "{}"}, failed},
           {"redirect", {.status = 302}, failed},
           {"not JSON", {.body = "<html>"}, failed},
           {"no platform entry", {.body = R"({"version":"0.1.124","platforms":{}})"}, failed},
           {"bad pub_date", {.body = R"({"version":"0.1.124","pub_date":"yesterday","url":"u","signature":"s"})"},
            failed},
           {"network down", {.failure = Error{"down", platform::http_failure::kConnectFailed}}, failed},
       }) {
    StandInSite site;
    site.answers.push_back(c.answer);
    const auto outcome = check_app_update(site, source, std::make_shared<platform::HttpCancel>(), "0.1.123");
    std::string got = std::holds_alternative<NoNewerRelease>(outcome) ? "none"
                      : std::holds_alternative<AppRelease>(outcome)   ? "release"
                      : std::holds_alternative<TaskFailure>(outcome)  ? std::get<TaskFailure>(outcome).message
                                                                      : "cancelled";
    EXPECT_EQ(got, c.expected) << c.what;
    ASSERT_EQ(site.requests.size(), 1u);
    const platform::HttpRequest& request = site.requests[0];
    EXPECT_EQ(request.url, kAppEndpoint);
    EXPECT_FALSE(request.follow_redirects);
    EXPECT_TRUE(request.https_only);
    EXPECT_EQ(request.total_timeout, std::chrono::seconds(20));
    EXPECT_EQ(request.headers, (decltype(request.headers){{"Accept", "application/json"}}));
  }
}

TEST(ReleaseCheck, ReadsTheRecordAtTopLevelOrUnderThePlatform) {
  auto nested = parse_release_record(record_json("0.1.124", kPackageUrl, "c2ln", std::nullopt));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->url, kPackageUrl);
  EXPECT_EQ(nested->signature, "c2ln");
  EXPECT_FALSE(nested->notes);
  EXPECT_EQ(nested->pub_date, "2026-12-01T08:00:00Z");
  auto top = parse_release_record(R"({"version":"0.1.124","notes":"n","url":"https://a/b","signature":"s"})");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->url, "https://a/b");
  EXPECT_EQ(top->notes, "n");
}

TEST(ReleaseCheck, ACancelRaisedBeforeTheRequestEndsItAtOnce) {
  StandInSite site;
  auto cancel = std::make_shared<platform::HttpCancel>();
  cancel->cancel();
  EXPECT_TRUE(std::holds_alternative<TaskCancelled>(check_app_update(site, app_source(), cancel, "0.1.123")));
  EXPECT_TRUE(site.requests.empty());
}

class PackageDownload : public ::testing::Test {
 protected:
  PackageDownloadOutcome download(StandInSite::Answer answer) {
    site_.answers.push_back(std::move(answer));
    reset_update_state(state_);
    state_.status.phase = std::string(app_phase::kDownloading);
    return download_app_update(site_, release_, app_source(), state_, cancel_, oversize_);
  }

  const std::string bytes_ = installer_package("0.1.124");
  const AppRelease release_ = signed_release(bytes_, "0.1.124");
  StandInSite site_;
  UpdateState state_;
  std::shared_ptr<platform::HttpCancel> cancel_ = std::make_shared<platform::HttpCancel>();
  bool oversize_ = false;
};

TEST_F(PackageDownload, VerifiedBytesWithProgressAndThePhaseVerifying) {
  const auto outcome = download({.body = bytes_});
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_EQ(std::get<std::string>(outcome), bytes_);
  EXPECT_EQ(state_.status.downloaded, bytes_.size());
  EXPECT_EQ(state_.status.total, bytes_.size());
  EXPECT_EQ(state_.status.phase, "verifying");
  EXPECT_EQ(state_.status.message, "正在验证更新包签名…");
  const platform::HttpRequest& request = site_.requests.at(0);
  EXPECT_EQ(request.url, release_.url);
  EXPECT_FALSE(request.follow_redirects);
  EXPECT_EQ(request.total_timeout, std::chrono::seconds(600));
  EXPECT_EQ(request.headers, (decltype(request.headers){{"Accept", "application/octet-stream"}}));
}

TEST_F(PackageDownload, FailuresOfTheSiteAndTheSignature) {
  EXPECT_TRUE(std::holds_alternative<TaskFailure>(download({.status = 404})));
  EXPECT_TRUE(std::holds_alternative<TaskFailure>(download({.status = 301})));
  EXPECT_TRUE(std::holds_alternative<TaskFailure>(download({.body = bytes_ + "x"})));
  EXPECT_TRUE(std::holds_alternative<TaskFailure>(download({.failure = Error{"down", "network_connect_failed"}})));
}

TEST_F(PackageDownload, TheSizeLimitEndsTheTransferAtTheChunkThatPassesIt) {
  int reads = 0;
  EXPECT_TRUE(std::holds_alternative<PackageOversize>(
      download({.body = bytes_, .announced = kAppPackageLimit + 1, .before_read = [&] { ++reads; }})));
  EXPECT_TRUE(oversize_);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(state_.status.total, kAppPackageLimit + 1);

  oversize_ = false;
  // Exactly the limit without an announced size arrives whole (and then fails its
  // signature); one byte more is oversize.
  EXPECT_TRUE(std::holds_alternative<TaskFailure>(download({.announce_length = false, .size = kAppPackageLimit})));
  EXPECT_FALSE(oversize_);
  EXPECT_EQ(state_.status.downloaded, kAppPackageLimit);
  EXPECT_FALSE(state_.status.total);
  EXPECT_TRUE(
      std::holds_alternative<PackageOversize>(download({.announce_length = false, .size = kAppPackageLimit + 1})));
  EXPECT_TRUE(oversize_);
}

TEST_F(PackageDownload, CancelInTheBodyEndsItAtTheNextRead) {
  int reads = 0;
  const auto outcome = download({.size = 4 * platform::kHttpReadLimit, .before_read = [&] {
                                   if (++reads == 2) cancel_->cancel();
                                 }});
  EXPECT_TRUE(std::holds_alternative<TaskCancelled>(outcome));
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(state_.status.phase, "downloading");
}

}  // namespace
}  // namespace kova::update
