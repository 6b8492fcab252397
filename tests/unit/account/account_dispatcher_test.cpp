// The account command's requests against the auth API over real TLS: login and
// register with their checks, the status's clean-up and automatic login, logout, a
// second login and the release at exit.
#include "account/account_dispatcher.h"
#include "account/protected_file.h"
#include "account/saved_credentials.h"
#include "account/session_release.h"
#include "unit/account/account_service_test.h"

namespace kova::account {
namespace {

class AccountRequests : public AccountServiceTest {
 protected:
  void SetUp() override {
    AccountServiceTest::SetUp();
    create_account("ann", " pass word ");
  }
  // "view:<phase>|<message>" or "error:<message>".
  std::string ask(const AccountRequest& request) {
    auto status = handle_account_request(*app_, *state_, request);
    return status ? "view:" + status->phase + "|" + status->message : "error:" + status.error().message;
  }
  std::string login(std::string account, std::string password, bool remember = false, bool automatic = false) {
    return ask(LoginRequest{std::move(account), SecretText(std::move(password)), remember, automatic});
  }
  std::string register_account(std::string account, std::string password, std::string confirm) {
    return ask(RegisterRequest{std::move(account), SecretText(std::move(password)), SecretText(std::move(confirm))});
  }
  std::string status() { return ask(StatusRequest{}); }
  std::string logout() { return ask(LogoutRequest{}); }
  json::Value last_body(const std::string& path) {
    auto logged = requests(path);
    EXPECT_FALSE(logged.empty()) << path;
    return logged.empty() ? json::Value() : *json::parse(*logged.back().find("body")->as_string());
  }
  void save(StoredCredentials credentials) { ASSERT_TRUE(save_credentials(platform(), credentials)); }
  static constexpr const char* kEndpoint = "https://service.kova.example/";
};

TEST_F(AccountRequests, LoginSendsTheTrimmedNameTheUntouchedPasswordAndSixMembers) {
  EXPECT_EQ(login(" ann ", " pass word ", true, false), "view:authenticated|登录成功。");
  const json::Value body = last_body("/api/v1/auth/login");
  ASSERT_EQ(body.as_object()->size(), 6u);
  EXPECT_EQ(*body.find("account")->as_string(), "ann");
  EXPECT_EQ(*body.find("password")->as_string(), " pass word ");
  EXPECT_EQ(*body.find("deviceIdentityVersion")->as_string(), "2");
  EXPECT_EQ(*body.find("clientInstance")->as_string(), state_->client_instance);
  EXPECT_EQ(state_->session()->account, "ann");
  EXPECT_TRUE(requests("/api/v1/auth/login")[0].find("headers")->find("Authorization") == nullptr);

  // Recorded for release and remembered, both protected.
  auto record = load_pending_release_record(platform());
  ASSERT_TRUE(record && *record);
  EXPECT_TRUE((*record)->access_token.same_as(state_->session()->access_token.reveal()));
  EXPECT_EQ((*record)->instance, state_->client_instance);
  auto saved = load_saved_credentials(platform());
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->account, "ann");
  EXPECT_TRUE((*saved)->remember_password);
  EXPECT_FALSE((*saved)->auto_login);

  // Neither choice forgets the saved record.
  EXPECT_EQ(logout(), "view:signed_out|已退出账号。");
  EXPECT_EQ(login("ann", " pass word "), "view:authenticated|登录成功。");
  EXPECT_FALSE(*load_saved_credentials(platform()));
}

TEST_F(AccountRequests, LimitsAreCheckedBeforeAnyRequest) {
  const std::string name32(32, 'a'), name33(33, 'a');
  create_account(name32, "p");
  create_account(std::string(1024, 'p').substr(0, 3), std::string(1024, 'p'));
  EXPECT_EQ(login(name32, "p"), "view:authenticated|登录成功。");
  EXPECT_EQ(login("ppp", std::string(1024, 'p')), "view:authenticated|登录成功。");
  const std::size_t sent = requests("/api/v1/auth/login").size();
  EXPECT_EQ(login(name33, "p"), "error:账号或密码格式无效。");
  EXPECT_EQ(login(" " + std::string(31, 'a') + " ", "p"), "error:账号或密码格式无效。");
  EXPECT_EQ(login("ppp", std::string(1025, 'p')), "error:账号或密码格式无效。");
  EXPECT_EQ(login("   ", "p"), "error:账号或密码格式无效。");
  EXPECT_EQ(requests("/api/v1/auth/login").size(), sent);
  EXPECT_EQ(login("ann", "wrong"), "error:账号或密码错误。");
}

TEST_F(AccountRequests, AnEmptyPasswordTakesTheSavedOneOnlyForTheSameAccountAndService) {
  const auto saved = [&](std::string account, std::string endpoint, bool remember) {
    save(StoredCredentials{std::move(account), SecretText(" pass word "), std::move(endpoint), remember, false});
  };
  saved("ann", kEndpoint, false);
  EXPECT_EQ(login("ann", ""), "error:账号或密码格式无效。");
  saved("bob", kEndpoint, true);
  EXPECT_EQ(login("ann", ""), "error:账号或密码格式无效。");
  saved("ann", "https://service.kova.example:444/", true);
  EXPECT_EQ(login("ann", ""), "error:账号或密码格式无效。");
  EXPECT_TRUE(requests("/api/v1/auth/login").empty());
  saved("ann", kEndpoint, true);
  EXPECT_EQ(login(" ann", "", true), "view:authenticated|登录成功。");
  EXPECT_EQ(*last_body("/api/v1/auth/login").find("password")->as_string(), " pass word ");
}

TEST_F(AccountRequests, RegisterChecksInOrderAndLeavesTheSessionAlone) {
  EXPECT_EQ(register_account("new", "123456", "1234567"), "error:两次输入的密码不一致。");
  EXPECT_EQ(register_account(std::string(33, 'n'), "123456", "123456"), "error:账号或密码格式无效。");
  EXPECT_EQ(register_account("  ", "123456", "123456"), "error:账号或密码格式无效。");
  EXPECT_EQ(register_account("new", std::string(1025, 'p'), std::string(1025, 'p')), "error:账号或密码格式无效。");
  EXPECT_EQ(register_account("new", "一二三四五", "一二三四五"), "error:密码长度不能少于 6 位。");
  EXPECT_TRUE(requests("/api/v1/auth/register").empty());
  EXPECT_EQ(login("ann", " pass word "), "view:authenticated|登录成功。");
  EXPECT_EQ(register_account(" new ", "一二三四五六", "一二三四五六"), "view:authenticated|注册成功，请登录账号。");
  const json::Value body = last_body("/api/v1/auth/register");
  EXPECT_EQ(*body.find("account")->as_string(), "new");
  EXPECT_EQ(*body.find("deviceIdentityVersion")->as_string(), "2");
  EXPECT_EQ(register_account("new", "一二三四五六", "一二三四五六"), "error:账号：账号已存在");
  json::Value unconfigured = json::Value::object();
  AccountApp elsewhere{platform(), unconfigured, {}};
  auto refused = handle_account_request(elsewhere, *state_, RegisterRequest{"x", SecretText("1"), SecretText("2")});
  EXPECT_EQ(refused.error().message, "账号服务尚未配置，当前版本不能注册。");
}

TEST_F(AccountRequests, TheStatusLogsInAutomaticallyAtMostOncePerRun) {
  save(StoredCredentials{"ann", SecretText("wrong"), kEndpoint, true, true});
  EXPECT_EQ(status(), "view:signed_out|账号或密码错误。");
  EXPECT_EQ(status(), "view:signed_out|账号状态已读取。");
  EXPECT_EQ(requests("/api/v1/auth/login").size(), 1u);

  // A new run: the remembered login succeeds once.
  state_ = new_account_state(platform().random);
  save(StoredCredentials{"ann", SecretText(" pass word "), kEndpoint, true, true});
  EXPECT_EQ(status(), "view:authenticated|登录成功。");
  auto view = handle_account_request(*app_, *state_, StatusRequest{});
  ASSERT_TRUE(view);
  EXPECT_EQ(view->saved_account, "ann");
  EXPECT_TRUE(view->has_saved_password && view->auto_login);

  // A logout before the first status of a run prevents it.
  state_ = new_account_state(platform().random);
  EXPECT_EQ(logout(), "view:signed_out|已退出账号。");
  EXPECT_EQ(status(), "view:signed_out|账号状态已读取。");
  EXPECT_EQ(requests("/api/v1/auth/login").size(), 2u);
}

TEST_F(AccountRequests, AnOfflineLogoutKeepsSessionAndRecordUntilTheNextOne) {
  ASSERT_EQ(login("ann", " pass word "), "view:authenticated|登录成功。");
  arm("/api/v1/auth/logout", R"({"status":503,"body":""})");
  EXPECT_EQ(logout(), "error:账号退出未确认，未切换账号；请检查网络后重试。");
  EXPECT_TRUE(state_->session());
  EXPECT_TRUE(record_on_disk());
  // This run's live session: the status sends nothing.
  const std::size_t before = requests("/api/v1/auth/logout").size();
  EXPECT_EQ(status(), "view:authenticated|账号状态已读取。");
  EXPECT_EQ(requests("/api/v1/auth/logout").size(), before);
  EXPECT_EQ(logout(), "view:signed_out|已退出账号。");
  EXPECT_FALSE(record_on_disk());
  EXPECT_EQ(sessions().back().find("live")->as_bool(), false);
}

// A login while signed in touches the present session only once the service has
// accepted the new one, and then replaces it without a logout at the service.
TEST_F(AccountRequests, ASecondLoginReplacesTheSessionWithoutLoggingItOut) {
  create_account("bob", "bob-pass");
  ASSERT_EQ(login("ann", " pass word "), "view:authenticated|登录成功。");
  // An unreachable logout is no obstacle: nothing asks for one.
  arm("/api/v1/auth/logout", R"({"status":503,"body":""})", 0);
  EXPECT_EQ(login("bob", "bob-pass"), "view:authenticated|登录成功。");
  EXPECT_EQ(state_->session()->account, "bob");
  EXPECT_TRUE(requests("/api/v1/auth/logout").empty());
  const json::Array all = sessions();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].find("live")->as_bool(), true);
  EXPECT_EQ(all[1].find("live")->as_bool(), true);
  // The release record is the new session's.
  auto record = load_pending_release_record(platform());
  ASSERT_TRUE(record && *record);
  EXPECT_TRUE((*record)->access_token.same_as(state_->session()->access_token.reveal()));
}

// A logout the service did not confirm, then a new login: the session given up is
// kept for release beside the new one's record, left alone while this run is signed
// in, and ended at the service by the next settling once no session holds it back;
// a next run settles it too.
TEST_F(AccountRequests, ALoginKeepsTheUnconfirmedReleaseOfTheSessionItReplaces) {
  const auto older_on_disk = [&] {
    return kova::testing::host_file_exists(*account_file(platform().environment, kOlderReleasesFileName));
  };
  for (const bool next_run : {false, true}) {
    SCOPED_TRACE(next_run ? "settled by the next run" : "settled in this run");
    const std::size_t earlier = sessions().size();
    ASSERT_EQ(login("ann", " pass word "), "view:authenticated|登录成功。");
    arm("/api/v1/auth/logout", R"({"status":503,"body":""})");
    EXPECT_EQ(logout(), "error:账号退出未确认，未切换账号；请检查网络后重试。");
    ASSERT_EQ(login("ann", " pass word "), "view:authenticated|登录成功。");
    json::Array all = sessions();
    ASSERT_EQ(all.size(), earlier + 2);
    EXPECT_EQ(all[earlier].find("live")->as_bool(), true) << "the first session is not yet ended";
    EXPECT_TRUE(older_on_disk()) << "its release is kept";
    auto older = load_older_releases(platform());
    ASSERT_TRUE(older);
    EXPECT_EQ(older->size(), 1u);

    // While this run is signed in, a status sends nothing to the service.
    const std::size_t logouts = requests("/api/v1/auth/logout").size();
    EXPECT_EQ(status(), "view:authenticated|账号状态已读取。");
    EXPECT_EQ(requests("/api/v1/auth/logout").size(), logouts);

    if (next_run) {
      state_ = new_account_state(platform().random);
    } else {
      EXPECT_EQ(logout(), "view:signed_out|已退出账号。");
    }
    EXPECT_EQ(status(), "view:signed_out|账号状态已读取。");
    all = sessions();
    EXPECT_EQ(all[earlier].find("live")->as_bool(), false) << "the replaced session is ended at the service";
    EXPECT_EQ(all[earlier + 1].find("live")->as_bool(), false);
    EXPECT_FALSE(older_on_disk());
    EXPECT_FALSE(record_on_disk());
  }
}

// A list of older releases that stays unsettled (the service unreachable) is reported
// like the one record, and each of its records is tried again at the next settling.
TEST_F(AccountRequests, OlderReleasesThatCannotBeSettledStayForTheNextSettling) {
  ASSERT_EQ(login("ann", " pass word "), "view:authenticated|登录成功。");
  ASSERT_EQ(login("ann", " pass word "), "view:authenticated|登录成功。");
  ASSERT_EQ(login("ann", " pass word "), "view:authenticated|登录成功。");
  auto older = load_older_releases(platform());
  ASSERT_TRUE(older);
  ASSERT_EQ(older->size(), 2u);
  state_ = new_account_state(platform().random);
  arm("/api/v1/auth/logout", R"({"status":503,"body":""})", 0);
  EXPECT_EQ(status(), "view:cleanup_pending|上次会话尚未清理完成：账号服务请求失败（HTTP 503）。 请点击登录重试。");
  older = load_older_releases(platform());
  ASSERT_TRUE(older);
  EXPECT_EQ(older->size(), 2u);
  control(R"({"op":"faults"})");
  EXPECT_EQ(status(), "view:signed_out|账号状态已读取。");
  for (const auto& session : sessions()) EXPECT_EQ(session.find("live")->as_bool(), false);
}

// A refused login while signed in (a mistyped password: 401) answers the service's
// text and leaves the session, its release record and the saved credentials as they
// were; the user stays signed in.
TEST_F(AccountRequests, ARefusedLoginWhileSignedInChangesNothing) {
  ASSERT_EQ(login("ann", " pass word ", true, true), "view:authenticated|登录成功。");
  const std::string token = std::string(state_->session()->access_token.reveal());
  const std::string saved_before = kova::testing::read_host_file(
      *account_file(platform().environment, kCredentialsFileName));
  // The record is marked while the login is asked and put back once it is refused.
  const auto recorded = [&] {
    auto record = load_pending_release_record(platform());
    return record && *record ? std::string(pending_release_json(**record).reveal()) : std::string("<none>");
  };
  const std::string record_before = recorded();
  for (const auto& [account, remember] : {std::pair{"ann", false}, std::pair{"bob", true}}) {
    SCOPED_TRACE(account);
    EXPECT_EQ(login(account, "wrong", remember), "error:账号或密码错误。");
    ASSERT_TRUE(state_->session());
    EXPECT_EQ(state_->session()->account, "ann");
    EXPECT_EQ(state_->session()->access_token.reveal(), token);
    EXPECT_EQ(kova::testing::read_host_file(*account_file(platform().environment, kCredentialsFileName)),
              saved_before);
    EXPECT_EQ(recorded(), record_before);
  }
  EXPECT_TRUE(requests("/api/v1/auth/logout").empty());
  EXPECT_EQ(sessions().back().find("live")->as_bool(), true);
  EXPECT_EQ(status(), "view:authenticated|账号状态已读取。");
}

TEST_F(AccountRequests, TheExitReleasesTheSessionOrLeavesItsRecordForTheNextRun) {
  ASSERT_EQ(login("ann", " pass word "), "view:authenticated|登录成功。");
  release_session_on_exit(*app_, *state_);
  EXPECT_FALSE(record_on_disk());
  EXPECT_EQ(sessions().back().find("live")->as_bool(), false);
  EXPECT_EQ(status(), "error:工具正在退出，请重新启动后登录。");

  // With the service unreachable the record stays; the next run reports the clean-up
  // as pending until the service is back, and its first status then settles it.
  state_ = new_account_state(platform().random);
  ASSERT_EQ(login("ann", " pass word "), "view:authenticated|登录成功。");
  arm("/api/v1/auth/logout", R"({"status":503,"body":""})", 4);
  release_session_on_exit(*app_, *state_);
  EXPECT_TRUE(record_on_disk());
  state_ = new_account_state(platform().random);
  EXPECT_EQ(status(), "view:cleanup_pending|上次会话尚未清理完成：账号服务请求失败（HTTP 503）。 请点击登录重试。");
  EXPECT_EQ(status(), "view:signed_out|账号状态已读取。");
  EXPECT_FALSE(record_on_disk());
}

TEST_F(AccountRequests, ARecordThatCanNeverBeReleasedDoesNotLockLoginsOut) {
  PendingRelease stranded{"https://old.kova.example/", "old-run", SecretText("kova-at-x"), SecretText("kova-rt-x")};
  ASSERT_TRUE(save_pending_release_record(platform(), stranded));
  EXPECT_EQ(status(), "view:cleanup_pending|上次会话尚未清理完成：旧会话服务地址已变化，未向其他地址发送凭据。 请点击登录重试。");
  EXPECT_EQ(login("ann", " pass word "), "view:authenticated|登录成功。");
  auto record = load_pending_release_record(platform());
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->instance, state_->client_instance);
  EXPECT_TRUE(requests("/api/v1/auth/logout").empty());
}

// A login is on record while it is asked. A run that ended before the answer was kept
// (the record is then as such a run leaves it) has its earlier session released by
// the next status, which reports the login's session as possibly still open, as long
// as nothing settles it: a logout forgets it, a login replaces it. A refused login
// leaves no mark.
TEST_F(AccountRequests, ALoginWhoseAnswerWasLostIsReportedUntilALogoutOrALoginSettlesIt) {
  EXPECT_EQ(login("ann", "wrong"), "error:账号或密码错误。");
  EXPECT_FALSE(record_on_disk());
  ASSERT_EQ(login("ann", " pass word "), "view:authenticated|登录成功。");
  const std::string first = std::string(state_->session()->access_token.reveal());
  auto killed = load_pending_release_record(platform());
  ASSERT_TRUE(killed && *killed);
  (*killed)->login_asked = true;
  ASSERT_TRUE(save_pending_release_record(platform(), **killed));
  const std::string unknown =
      "view:cleanup_pending|上次会话尚未清理完成：上次登录结果未知，服务端会话可能仍然有效。 请点击登录重试。";
  for (const char* settles : {"logout", "login"}) {
    SCOPED_TRACE(settles);
    state_ = new_account_state(platform().random);
    EXPECT_EQ(status(), unknown);
    EXPECT_EQ(status(), unknown);
    auto left = load_pending_release_record(platform());
    ASSERT_TRUE(left && *left);
    EXPECT_TRUE((*left)->access_token.empty() && (*left)->login_asked == true);
    if (std::string_view(settles) == "logout") {
      EXPECT_EQ(logout(), "view:signed_out|已退出账号。");
      EXPECT_FALSE(record_on_disk());
      EXPECT_EQ(status(), "view:signed_out|账号状态已读取。");
      ASSERT_TRUE(save_pending_release_record(platform(), **left));
    } else {
      EXPECT_EQ(login("ann", " pass word "), "view:authenticated|登录成功。");
      auto replaced = load_pending_release_record(platform());
      ASSERT_TRUE(replaced && *replaced);
      EXPECT_TRUE((*replaced)->access_token.same_as(state_->session()->access_token.reveal()));
      EXPECT_FALSE((*replaced)->login_asked);
      EXPECT_EQ(status(), "view:authenticated|账号状态已读取。");
    }
  }
  // The session on record was logged out once, by the first status.
  const auto logouts = requests("/api/v1/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(bearer_of(logouts[0]), "Bearer " + first);
}

}  // namespace
}  // namespace kova::account
