// The session step against the auth API: when it asks nothing, the renewal with its
// record, the checks after each request and the reply rules of the renewal.
#include "account/session_step.h"

#include "platform/sys_error.h"

#include "unit/account/signed_in_test.h"

namespace kova::account {
namespace {

using namespace std::chrono_literals;

class SessionStep : public SignedInTest {
 protected:
  std::string step(bool forced = false) {
    auto done = refresh_session_for_request(*app_, *state_, forced);
    return done ? "ok" : done.error().message;
  }
};

TEST_F(SessionStep, NothingIsAskedWithoutSessionOrServiceOrWhileFresh) {
  // Fresh from the login: only a forced step confirms.
  EXPECT_EQ(step(), "ok");
  EXPECT_TRUE(requests("/api/v1/auth/session").empty());
  EXPECT_EQ(step(true), "ok");
  EXPECT_EQ(bearers("/api/v1/auth/session"), std::vector<std::string>{"Bearer " + access()});
  clock_.advance(59s);
  EXPECT_EQ(step(), "ok");
  EXPECT_EQ(requests("/api/v1/auth/session").size(), 1u);
  clock_.advance(60s);
  EXPECT_EQ(step(), "ok");
  EXPECT_EQ(requests("/api/v1/auth/session").size(), 2u);

  const json::Value settings = app_->settings;
  app_->settings = json::Value::object();
  EXPECT_EQ(step(true), "ok");
  app_->settings = settings;
  state_->set_session(std::nullopt);
  EXPECT_EQ(step(true), "ok");
  EXPECT_EQ(requests("/api/v1/auth/session").size(), 2u);

  state_->exiting = true;
  EXPECT_EQ(step(true), "工具正在退出，请稍后重新启动。");
}

TEST_F(SessionStep, AnExpiredAccessTokenIsRenewedRecordedAndConfirmedAgain) {
  const std::string old = access();
  control(R"({"op":"account","expire_access":"ann"})");
  EXPECT_EQ(step(true), "ok");
  const std::string renewed = access();
  EXPECT_NE(renewed, old);
  EXPECT_EQ(bearers("/api/v1/auth/session"), (std::vector<std::string>{"Bearer " + old, "Bearer " + renewed}));
  EXPECT_EQ(requests("/api/v1/auth/refresh")[0].find("headers")->find("Authorization"), nullptr);
  // The record on disk (read back through the data protection) holds the new pair.
  auto record = load_pending_release_record(platform());
  ASSERT_TRUE(record && *record);
  EXPECT_TRUE((*record)->access_token.same_as(renewed));
  EXPECT_TRUE((*record)->refresh_token.same_as(state_->session()->refresh_token.reveal()));
  // And it counts as confirmed now.
  control(R"({"op":"log","clear":true})");
  EXPECT_EQ(step(), "ok");
  EXPECT_TRUE(requests("/api/v1/auth/session").empty());
}

TEST_F(SessionStep, ARefusedRenewalDropsOnlyTheSessionThatHeldTheRefusedToken) {
  control(R"({"op":"account","revoke":"ann"})");
  EXPECT_EQ(step(true), "登录已失效，请重新登录。");
  EXPECT_FALSE(state_->session());

  // Replaced by another login while the renewal was out: the newer session stays.
  ASSERT_TRUE(handle_account_request(*app_, *state_, LoginRequest{"ann", SecretText("secret-1"), false, false}));
  control(R"({"op":"log","clear":true})");
  control(R"({"op":"account","expire_access":"ann"})");
  AccountSession newer{"ann", SecretText("kova-at-newer"), SecretText("kova-rt-newer")};
  std::thread replace = while_in_flight("/api/v1/auth/refresh", R"({"status":401,"body":"{}"})",
                                        [&] { state_->set_session(newer); });
  EXPECT_EQ(step(true), "账号服务请求失败（HTTP 401）。");
  replace.join();
  ASSERT_TRUE(state_->session());
  EXPECT_EQ(access(), "kova-at-newer");
}

TEST_F(SessionStep, ARecordNotWrittenAfterARenewalIsWrittenByTheNextStepFirst) {
  control(R"({"op":"account","expire_access":"ann"})");
  // The first write records the renewal's intent; the second, after it, fails.
  faults().fail_next("SetFileInformationByHandle", platform::win32::kAccessDenied, 1);
  EXPECT_EQ(step(true), "账号设置提交失败。");
  faults().clear();
  // The session holds the renewed pair; the record still the old one.
  const std::string renewed = access();
  auto stale = load_pending_release_record(platform());
  ASSERT_TRUE(stale && *stale);
  EXPECT_FALSE((*stale)->access_token.same_as(renewed));
  // Even a step that asks nothing writes it first.
  clock_.advance(1s);
  control(R"({"op":"log","clear":true})");
  EXPECT_EQ(step(), "ok");
  auto record = load_pending_release_record(platform());
  ASSERT_TRUE(record && *record);
  EXPECT_TRUE((*record)->access_token.same_as(renewed));
  EXPECT_TRUE((*record)->refresh_token.same_as(state_->session()->refresh_token.reveal()));
}

TEST_F(SessionStep, ALogoutDuringTheRenewalKeepsNothingOfIt) {
  auto before = load_pending_release_record(platform());
  ASSERT_TRUE(before && *before);
  control(R"({"op":"account","expire_access":"ann"})");
  std::thread logout = while_in_flight("/api/v1/auth/refresh", "{}", [&] { state_->set_session(std::nullopt); });
  EXPECT_EQ(step(true), "账号已退出，请重新登录。");
  logout.join();
  EXPECT_FALSE(state_->session());
  auto after = load_pending_release_record(platform());
  ASSERT_TRUE(after && *after);
  EXPECT_TRUE((*after)->access_token.same_as((*before)->access_token.reveal()));
}

TEST_F(SessionStep, RenewalAndConfirmationRepliesFollowTheReplyRules) {
  struct Case {
    const char* path;
    const char* answer;
    const char* message;  // "ok": accepted
  };
  const Case cases[] = {
      {"/api/v1/auth/refresh", R"({"status":200,"body":"{}","pad_to":131073})", "账号服务响应过大。"},
      {"/api/v1/auth/refresh", R"({"status":503,"body":"{}"})", "账号服务请求失败（HTTP 503）。"},
      {"/api/v1/auth/refresh", R"({"status":200,"body":"[]"})", "账号服务响应格式无效。"},
      {"/api/v1/auth/session", R"({"status":503,"body":"{\"error\":\"维护中\"}"})", "维护中"},
      {"/api/v1/auth/session", R"({"status":200,"body":"not json"})", "账号服务响应格式无效。"},
  };
  for (const Case& c : cases) {
    const std::string token = access();
    control(R"({"op":"account","expire_access":"ann"})");
    arm(c.path, c.answer);
    EXPECT_EQ(step(true), c.message) << c.path << " " << c.answer;
    // None of them is a refusal: the session stays as it was.
    EXPECT_EQ(access(), token) << c.answer;
    control(R"({"op":"faults"})");
    ASSERT_EQ(step(true), "ok");  // renews for the next case
  }
  // A renewal reply of exactly the limit is read.
  control(R"({"op":"account","expire_access":"ann"})");
  arm("/api/v1/auth/refresh",
      R"({"status":200,"body":"{\"accessToken\":\"kova-at-x\",\"refreshToken\":\"kova-rt-x\"}","pad_to":131072})");
  EXPECT_EQ(step(true), "登录已失效，请重新登录。");  // the made-up token is then refused
  EXPECT_FALSE(state_->session());
}

}  // namespace
}  // namespace kova::account
