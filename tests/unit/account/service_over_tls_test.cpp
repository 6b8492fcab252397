// The account client against the outside services over real TLS: the machine's
// network routes the service host to the loopback server and trusts only its test CA.
#include <gtest/gtest.h>

#include "account/account_endpoint.h"
#include "account/account_http.h"
#include "support/outside_services_process.h"
#include "account/service_reply.h"
#include "config/app_context.h"
#include "json/writer.h"
#include "support/sim_test.h"

namespace kova::account {
namespace {

class ServiceOverTls : public kova::testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    services_ = std::make_unique<kova::testing::OutsideServices>(root_);
    ASSERT_TRUE(services_->start()) << services_->first_output();
    auto endpoint = resolve_account_endpoint(config::build_app_record().component_settings);
    ASSERT_TRUE(endpoint && *endpoint);
    endpoint_ = **endpoint;
  }
  void TearDown() override {
    services_.reset();
    SimTest::TearDown();
  }

  void arm(const std::string& path, const std::string& answer) {
    const json::Value done = services_->control(R"({"op":"fault","path":")" + path + R"(","answer":)" + answer + "}");
    ASSERT_FALSE(done.find("error")) << json::write_compact(done);
  }

  Result<std::unique_ptr<platform::HttpResponse>> send(const std::string& path, std::optional<std::string> body = {},
                                                       const SecretText* bearer = nullptr) {
    auto url = join_account_url(endpoint_, path);
    EXPECT_TRUE(url);
    auto client = build_account_http_client(platform().http);
    EXPECT_TRUE(client);
    return client->send(account_http_request("POST", *url, std::move(body), bearer));
  }

  // "value:<JSON>" or "error:<message>|<401>|<retry>"; the transport's class when it fails.
  std::string reply(const std::string& path) {
    auto response = send(path);
    if (!response) return "transport:" + response.error().code;
    auto value = read_account_reply(**response);
    if (value) return "value:" + json::write_compact(*value);
    return "error:" + value.error().message + "|" + (value.error().unauthorized ? "401" : "-") + "|" +
           (value.error().retryable ? "retry" : "-");
  }

  std::vector<std::string> logged_hosts() {
    std::vector<std::string> hosts;
    const json::Value log = services_->control(R"({"op":"log"})");
    for (const json::Value& entry : *log.find("requests")->as_array()) hosts.push_back(*entry.find("host")->as_string());
    return hosts;
  }

  std::unique_ptr<kova::testing::OutsideServices> services_;
  AccountEndpoint endpoint_;
};

TEST_F(ServiceOverTls, RepliesAreReadWholeAndJudgedByStatus) {
  arm("/api/exact", R"({"status":200,"body":"{}","pad_to":131072})");
  arm("/api/over", R"({"status":200,"body":"{}","pad_to":131073})");
  arm("/api/refused", R"({"status":401,"body":{"error":"x"}})");
  arm("/api/broken", R"({"status":500,"body":"<html><body>oops</body></html>","headers":{"Content-Type":"text/html"}})");
  arm("/api/slow", R"({"status":408,"body":""})");
  arm("/api/trailing", R"({"status":200,"body":"{\"a\":1} {}"})");
  arm("/api/pieces", R"({"status":200,"body":"[1,2,3]","piece_bytes":2,"pause_ms":5})");
  arm("/api/cut", R"({"status":200,"body":"{\"accessToken\":\"a\"}","truncate_after":5})");
  EXPECT_EQ(reply("api/exact"), "value:{}");
  EXPECT_EQ(reply("api/over"), "error:账号服务响应过大。|-|-");
  EXPECT_EQ(reply("api/refused"), "error:x|401|-");
  EXPECT_EQ(reply("api/broken"), "error:账号服务请求失败（HTTP 500）。|-|retry");
  EXPECT_EQ(reply("api/slow"), "error:账号服务请求失败（HTTP 408）。|-|retry");
  EXPECT_EQ(reply("api/trailing"), "error:账号服务响应格式无效。|-|-");
  EXPECT_EQ(reply("api/pieces"), "value:[1,2,3]");
  EXPECT_EQ(reply("api/cut"), "error:账号服务响应读取失败。|-|retry");
  EXPECT_EQ(reply("api/unarmed"), "error:未找到|-|-");
}

TEST_F(ServiceOverTls, RequestsCarryTheirBodyAndBearerAndFollowNoRedirect) {
  arm("/api/v1/auth/login", R"({"status":302,"redirect":"https://mirror.kova.example/api/v1/auth/login"})");
  const SecretText token("access-1");
  auto response = send("api/v1/auth/login", R"({"account":"ann"})", &token);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ((*response)->status(), 302u);
  EXPECT_EQ((*response)->reason_phrase(), "Found");
  EXPECT_EQ((*response)->header("location"), "https://mirror.kova.example/api/v1/auth/login");
  auto read = read_account_reply(**response);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "账号服务请求失败（HTTP 302）。");

  const json::Value log = services_->control(R"({"op":"log"})");
  const json::Array& requests = *log.find("requests")->as_array();
  ASSERT_EQ(requests.size(), 1u);  // nothing reached the mirror
  const json::Value& request = requests[0];
  EXPECT_EQ(*request.find("host")->as_string(), "service.kova.example");
  EXPECT_EQ(*request.find("method")->as_string(), "POST");
  EXPECT_EQ(*request.find("body")->as_string(), R"({"account":"ann"})");
  EXPECT_EQ(*request.find("headers")->find("Authorization")->as_string(), "Bearer access-1");
  EXPECT_EQ(*request.find("headers")->find("Content-Type")->as_string(), "application/json");
}

TEST_F(ServiceOverTls, ACertificateOfAnotherNameOrIssuerFailsBeforeTheRequest) {
  for (const char* certificate : {"wrong_name", "untrusted"}) {
    services_->control(std::string(R"({"op":"tls","host":"service.kova.example","certificate":")") + certificate +
                       "\"}");
    EXPECT_EQ(reply("api/v1/auth/login"), "transport:network_connect_failed") << certificate;
  }
  EXPECT_TRUE(logged_hosts().empty());
  services_->control(R"({"op":"tls","host":"service.kova.example","certificate":"valid"})");
  // The service's own login answers a request without a body.
  EXPECT_EQ(reply("api/v1/auth/login"), "error:请求格式无效|-|-");
  EXPECT_EQ(logged_hosts().size(), 1u);
}

TEST_F(ServiceOverTls, HostsTheMachineDoesNotRouteDoNotResolve) {
  platform::HttpRequest request = account_http_request("GET", "https://elsewhere.kova.example/", std::nullopt, nullptr);
  auto response = platform().http.send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code, platform::http_failure::kConnectFailed);
  EXPECT_EQ(response.error().message.find("https://"), std::string::npos);
}

TEST_F(ServiceOverTls, ACancelTokenOrDeadlineEndsAWaitingTransfer) {
  arm("/api/held", R"({"status":200,"body":"{}","delay_ms":20000})");
  auto url = join_account_url(endpoint_, "api/held");
  ASSERT_TRUE(url);
  platform::HttpRequest request = account_http_request("POST", *url, std::nullopt, nullptr);
  auto cancel = std::make_shared<platform::HttpCancel>();
  cancel->cancel();
  request.cancel = cancel;
  auto cancelled = platform().http.send(request);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, platform::http_failure::kCancelled);

  request.cancel.reset();
  request.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  auto late = platform().http.send(request);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, platform::http_failure::kTimeout);
}

}  // namespace
}  // namespace kova::account
