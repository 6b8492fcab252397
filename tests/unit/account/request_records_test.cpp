#include <gtest/gtest.h>

#include "account/account_request.h"
#include "account/community_request.h"
#include "json/reader.h"
#include "json/writer.h"
#include "power_plan/power_plan_package.h"

namespace kova::account {
namespace {

// "ok:<variant>" or the reader's message.
std::string account_reading(std::string_view request) {
  auto args = json::parse(std::string(R"({"request":)") + std::string(request) + "}");
  auto read = deserialize_account_request(*args);
  if (!read) return read.error().message;
  return std::visit(
      [](const auto& r) -> std::string {
        using R = std::remove_cvref_t<decltype(r)>;
        std::string out = "ok:" + std::string(R::json_tag);
        if constexpr (std::is_same_v<R, LoginRequest>)
          out += ":" + r.account + ":" + std::string(r.password.reveal()) + ":" + (r.remember_password ? "r" : "-") +
                 (r.auto_login ? "a" : "-");
        if constexpr (std::is_same_v<R, RegisterRequest>)
          out += ":" + r.account + ":" + std::string(r.password.reveal()) + ":" + std::string(r.confirm_password.reveal());
        return out;
      },
      *read);
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(AccountRequestRecords, ReadStrictly) {
  EXPECT_EQ(account_reading(R"({"action":"status"})"), "ok:status");
  EXPECT_EQ(account_reading(R"({"action":"logout"})"), "ok:logout");
  EXPECT_EQ(account_reading(R"({"action":"login","account":"a","password":"p","remember_password":true,"auto_login":false})"),
            "ok:login:a:p:r-");
  EXPECT_EQ(account_reading(R"({"autoLogin":true,"rememberPassword":false,"password":"p","account":"a","action":"login"})"),
            "ok:login:a:p:-a");
  EXPECT_EQ(account_reading(R"({"action":"register","account":"a","password":"p","confirmPassword":"q"})"),
            "ok:register:a:p:q");

  const struct {
    std::string request;
    std::vector<std::string> parts;  // the message holds each
  } refused[] = {
      {R"({"action":"status","account":"x"})", {"unknown field `account`"}},
      {R"({"action":"logout","x":1})", {"unknown field `x`"}},
      {R"({"action":"Login"})", {"unknown variant `Login`", "`status`", "`login`", "`register`", "`logout`"}},
      {R"({"account":"a"})", {"missing field `action`"}},
      {R"({"action":"login","account":"a","password":"p","remember_password":true})", {"missing field `auto_login`"}},
      {R"({"action":"login","account":"a","password":"p","auto_login":true})", {"missing field `remember_password`"}},
      {R"({"action":"login","account":"a","password":"p","remember_password":true,"auto_login":true,"autoLogin":true})",
       {"duplicate field `auto_login`"}},
      {R"({"action":"login","account":"a","password":"p","remember_password":"yes","auto_login":true})",
       {"invalid type", "expected a boolean"}},
      {R"({"action":"register","account":"a","password":"p"})", {"missing field `confirm_password`"}},
      {R"({"action":"login","action":"login"})", {"duplicate field `action`"}},
      {R"("login")", {"internally tagged enum AccountRequest"}},
  };
  for (const auto& c : refused) {
    const std::string message = account_reading(c.request);
    for (const std::string& part : c.parts) EXPECT_TRUE(has(message, part)) << c.request << " -> " << message;
  }
  EXPECT_FALSE(deserialize_account_request(*json::parse(R"({"other":{}})")));
}

std::string community_outcome(std::string_view request) {
  auto args = json::parse(std::string(R"({"request":)") + std::string(request) + "}");
  if (!args) return "bad test JSON";
  auto read = deserialize_community_request(*args);
  if (!read) return "reader:" + read.error().message;
  auto checked = check_community_request(*read);
  return checked ? "passes" : checked.error().message;
}

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(CommunityRequestRecords, ReaderAndLimitsInTheirOrder) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string search = "社区搜索条件无效。";
  const std::string plan_id = "方案编号无效。";
  const std::string share_text = "投稿名称或简介长度无效。";
  const struct {
    std::string request;
    std::string expected;  // a prefix of the outcome
  } cases[] = {
      {R"({"action":"list","query":"","sort":"recent"})", "passes"},
      {R"({"sort":"likes","action":"list","query":"x"})", "passes"},
      {R"({"action":"list","query":"x"})", "reader:missing field `sort`"},
      {R"({"action":"list","query":"x","sort":"Likes"})", search},
      {R"({"action":"list","query":"x","sort":"popular"})", search},
      {R"({"action":"list","query":")" + repeated("电", 80) + R"(","sort":"likes"})", "passes"},
      {R"({"action":"list","query":")" + repeated("电", 81) + R"(","sort":"likes"})", search},
      {R"({"action":"List","query":"","sort":"recent"})", "reader:unknown variant `List`, expected one of `list`, `detail`, `share`, `reaction`"},
      {R"({"action":"detail","id":"x","page":1})", "reader:unknown field `page`, expected `id`"},
      {R"({"action":"detail","id":"x"})", plan_id},
      {R"({"action":"detail","id":")" + uuid + R"("})", "passes"},
      {R"({"action":"detail","id":"{)" + uuid + R"(}"})", "passes"},
      {R"({"action":"detail","id":"urn:uuid:)" + uuid + R"("})", "passes"},
      {R"({"action":"detail","id":"0F8FAD5BD9CB469FA16570867728950E"})", "passes"},
      {R"({"action":"detail","id":null})", "reader:invalid type: null, expected a string"},
      {R"({"action":"reaction","id":")" + uuid + R"(","value":2})", "评价值无效。"},
      {R"({"action":"reaction","id":")" + uuid + R"(","value":-1})", "passes"},
      {R"({"action":"reaction","id":")" + uuid + R"(","value":200})", "reader:invalid value: integer `200`"},
      {R"({"action":"reaction","id":")" + uuid + R"(","value":1.5})", "reader:invalid type: floating point `1.5`"},
      {R"({"action":"reaction","id":")" + uuid + R"(","value":"1"})", "reader:invalid type: string \"1\""},
      {R"({"action":"reaction","id":"nope","value":9})", plan_id},
      {R"({"action":"share","name":"n","description":"d"})", "reader:missing field `document`"},
      {R"({"action":"share","document":null,"name":"n"})", "reader:missing field `description`"},
  };
  for (const auto& c : cases) EXPECT_TRUE(community_outcome(c.request).starts_with(c.expected)) << c.request << " -> " << community_outcome(c.request);
  // A document that is no package is refused by the package reader before the name.
  const std::string not_package = community_outcome(R"({"action":"share","document":{"x":1},"name":"","description":""})");
  EXPECT_FALSE(not_package.starts_with("reader:"));
  EXPECT_NE(not_package, share_text);
  EXPECT_NE(not_package, "passes");
}

}  // namespace
}  // namespace kova::account

namespace kova::account {
namespace {

TEST(CommunityRequestRecords, ShareNamesAndDescriptionsAreCountedInCharacters) {
  auto built = power_plan::build_power_plan_package(
      "plan", {{"54533251-82be-4824-96c1-47b60b740d00", "bc5038f7-23e0-4960-96da-33abaf5935ec", 100, 80}});
  ASSERT_TRUE(built) << built.error().message;
  const std::string document = power_plan::write_power_plan_package(*built);
  ASSERT_TRUE(power_plan::parse_power_plan_package(document));
  const auto share = [&](const std::string& name, const std::string& description) {
    return community_outcome(R"({"action":"share","document":)" + document + R"(,"name":")" + name +
                             R"(","description":")" + description + R"("})");
  };
  const std::string refused = "投稿名称或简介长度无效。";
  EXPECT_EQ(share("节能", ""), "passes");
  EXPECT_EQ(share(repeated("名", 64), repeated("述", 500)), "passes");
  EXPECT_EQ(share("   ", ""), refused);
  EXPECT_EQ(share(" " + repeated("名", 64) + " ", ""), refused);
  EXPECT_EQ(share(repeated("名", 65), ""), refused);
  EXPECT_EQ(share("n", repeated("述", 501)), refused);
}

}  // namespace
}  // namespace kova::account
