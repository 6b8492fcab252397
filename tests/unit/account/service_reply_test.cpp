#include "account/service_reply.h"

#include <gtest/gtest.h>

#include "unit/account/fake_response.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kova::account {
namespace {

using testing::FakeResponse;

// "value:<compact JSON>" or "error:<message>|<unauthorized>|<retryable>".
std::string account_reply(std::uint32_t status, std::string body, bool breaks_off = false) {
  FakeResponse response(status, std::move(body), breaks_off);
  auto reply = read_account_reply(response);
  if (reply) return "value:" + json::write_compact(*reply);
  return "error:" + reply.error().message + "|" + (reply.error().unauthorized ? "401" : "-") + "|" +
         (reply.error().retryable ? "retry" : "-");
}

TEST(ServiceReply, StatusesAndBodiesBecomeValuesOrServiceErrors) {
  const struct {
    std::uint32_t status;
    std::string body;
    bool breaks_off;
    std::string expected;
  } cases[] = {
      {200, R"({"ok":true})", false, R"(value:{"ok":true})"},
      {201, " \r\n\t[1,2] \n", false, "value:[1,2]"},
      {204, "\"text\"", false, "value:\"text\""},
      {200, R"({"ok":true} x)", false, "error:账号服务响应格式无效。|-|-"},
      {200, "", false, "error:账号服务响应格式无效。|-|-"},
      {200, R"({"a":1})", true, "error:账号服务响应读取失败。|-|retry"},
      {401, R"({"error":"x"})", true, "error:账号服务响应读取失败。|401|-"},
      {503, "", true, "error:账号服务响应读取失败。|-|retry"},
      {404, "", true, "error:账号服务响应读取失败。|-|-"},
      {401, R"({"error":"x"})", false, "error:x|401|-"},
      {401, R"({"error":""})", false, "error:|401|-"},
      {500, "<html><body>Internal</body></html>", false, "error:账号服务请求失败（HTTP 500）。|-|retry"},
      {408, "", false, "error:账号服务请求失败（HTTP 408）。|-|retry"},
      {302, R"({"redirect":"elsewhere"})", false, "error:账号服务请求失败（HTTP 302）。|-|-"},
      {101, "", false, "error:账号服务请求失败（HTTP 101）。|-|-"},
      {400, R"({"error":{"password":[{"message":"太短"}],"account":[{"message":"已存在","code":"taken"}]}})", false,
       "error:账号：已存在；密码：太短|-|-"},
      {400, R"({"error":{}})", false, "error:账号服务请求失败（HTTP 400）。|-|-"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(account_reply(c.status, c.body, c.breaks_off), c.expected) << c.status << " " << c.body;
}

TEST(ServiceReply, BodiesAreBoundedTo128KiBWhateverTheStatus) {
  // A JSON string padded to the exact size.
  const auto body_of = [](std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; };
  EXPECT_TRUE(account_reply(200, body_of(131072)).starts_with("value:"));
  EXPECT_EQ(account_reply(200, body_of(131073)), "error:账号服务响应过大。|-|-");
  EXPECT_EQ(account_reply(401, body_of(131073)), "error:账号服务响应过大。|-|-");
  EXPECT_EQ(account_reply(503, std::string(1 << 20, 'x')), "error:账号服务响应过大。|-|-");
}

TEST(ServiceReply, ErrorObjectsAreReadInByteOrderWithLabels) {
  const struct {
    std::string body;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"error":"plain"})", "plain"},
      {R"({"error":{"username":[{"message":"a"}],"password1":[{"message":"b"}],"password2":[{"message":"c"}]}})",
       "密码：b；确认密码：c；账号：a"},
      {R"({"error":{"confirmPassword":[{"message":"c"},{"message":"d"}],"email":[{"message":"e"}]}})",
       "确认密码：c；确认密码：d；email：e"},
      {R"({"error":{"Zeta":[{"message":"z"}],"alpha":[{"message":"a"}]}})", "Zeta：z；alpha：a"},
      {R"({"error":{"account":"not an array","password":[{"message":5},{"note":"x"},{"message":"ok"}]}})",
       "密码：ok"},
      {R"({"error":{"account":[]}})", std::nullopt},
      {R"({"error":5})", std::nullopt},
      {R"({"message":"x"})", std::nullopt},
      {R"(["error"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_service_error_message(*json::parse(c.body)), c.expected) << c.body;
}

TEST(ServiceReply, LoginResponsesNeedBothTokensOnceAsStrings) {
  const auto session = [](std::string body) -> std::string {
    FakeResponse response(200, std::move(body));
    auto reply = read_session_reply(response);
    if (!reply) return reply.error().message;
    return std::string(reply->access_token.reveal()) + "/" + std::string(reply->refresh_token.reveal());
  };
  EXPECT_EQ(session(R"({"accessToken":"a","refreshToken":"r"})"), "a/r");
  EXPECT_EQ(session(R"({"expiresIn":3600,"refreshToken":"r","accessToken":"a"})"), "a/r");
  for (const char* body : {R"({"accessToken":"a"})", R"({"accessToken":"a","refreshToken":5})",
                           R"({"accessToken":"a","refreshToken":"r","accessToken":"b"})", R"(["a","r"])",
                           R"({"accessToken":"a","refreshToken":null})"})
    EXPECT_EQ(session(body), "账号服务响应格式无效。") << body;
  FakeResponse refused(401, R"({"error":"令牌已失效"})");
  auto reply = read_session_reply(refused);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), (AccountServiceError{"令牌已失效", true, false}));
}

}  // namespace
}  // namespace kova::account
