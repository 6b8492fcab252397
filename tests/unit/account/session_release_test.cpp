// Ending recorded sessions at the service over real TLS: attempts, pauses, the token
// renewal, what confirms a logout, the address check and the time limit.
#include <thread>

#include "account/service_reply.h"
#include "account/session_release.h"
#include "unit/account/account_service_test.h"

namespace kova::account {
namespace {

using namespace std::chrono_literals;

class SessionRelease : public AccountServiceTest {
 protected:
  PendingRelease stored_record(std::string access = "kova-at-test", std::string refresh = "kova-rt-test") {
    PendingRelease record{"https://service.kova.example/", "another-run", SecretText(std::move(access)),
                          SecretText(std::move(refresh))};
    EXPECT_TRUE(save_pending_release_record(platform(), record));
    return record;
  }
  std::string release(PendingRelease& record, bool retries) {
    auto released = release_pending_session(*app_, record, retries);
    return released ? "released" : released.error().message;
  }
};

TEST_F(SessionRelease, AttemptsFollowWhatTheServiceAnswers) {
  struct Case {
    const char* name;
    bool retries;
    std::vector<std::string> answers;
    std::size_t logouts;
    std::string outcome;
    std::uint64_t paused_ms;
  };
  const std::string ok = R"({"status":200,"body":{"ok":true}})";
  const std::string unavailable = R"({"status":503,"body":""})";
  const std::string invalid = std::string(kReleaseReplyInvalid);
  const std::vector<Case> cases = {
      {"503 once", false, {unavailable, ok}, 1, "账号服务请求失败（HTTP 503）。", 0},
      {"503 503 ok", true, {unavailable, unavailable, ok}, 3, "released", 750},
      {"503 thrice", true, {unavailable, unavailable, R"({"status":502,"body":""})"}, 3,
       "账号服务请求失败（HTTP 502）。", 750},
      {"ok as text", true, {R"({"status":200,"body":{"ok":"true"}})"}, 1, invalid, 0},
      {"empty object", true, {R"({"status":200,"body":{}})"}, 1, invalid, 0},
      {"array", true, {R"({"status":200,"body":[]})"}, 1, invalid, 0},
      {"302", true, {R"({"status":302,"redirect":"https://mirror.kova.example/"})", ok}, 1,
       "账号服务请求失败（HTTP 302）。", 0},
      {"408 then ok", true, {R"({"status":408,"body":""})", ok}, 2, "released", 250},
  };
  for (const Case& c : cases) {
    control(R"({"op":"faults"})");
    control(R"({"op":"log","clear":true})");
    for (const std::string& answer : c.answers) arm("/api/v1/auth/logout", answer);
    PendingRelease record = stored_record();
    const std::uint64_t before = clock_.monotonic_ns();
    EXPECT_EQ(release(record, c.retries), c.outcome) << c.name;
    EXPECT_EQ((clock_.monotonic_ns() - before) / 1'000'000, c.paused_ms) << c.name;
    const auto logouts = requests("/api/v1/auth/logout");
    EXPECT_EQ(logouts.size(), c.logouts) << c.name;
    for (const json::Value& logout : logouts) EXPECT_EQ(bearer_of(logout), "Bearer kova-at-test") << c.name;
    EXPECT_TRUE(requests("/api/v1/auth/refresh").empty()) << c.name;
    EXPECT_EQ(record_on_disk(), c.outcome != "released") << c.name;
  }
}

TEST_F(SessionRelease, ARefusedAccessTokenIsRenewedOnceAndARefusedRenewalEndsTheRecord) {
  create_account("ann", "secret-1");
  arm("/api/v1/auth/logout", R"({"status":401,"body":{"error":"令牌已过期"}})");
  PendingRelease record = stored_record();
  // A renewal the service refuses: the session is gone there, the record goes too.
  EXPECT_EQ(release(record, false), "released");
  EXPECT_EQ(requests("/api/v1/auth/logout").size(), 1u);
  EXPECT_EQ(requests("/api/v1/auth/refresh").size(), 1u);
  EXPECT_FALSE(record_on_disk());

  // A live session whose access token expired: renewed, then logged out with the new
  // token; the record held the new pair in between.
  control(R"({"op":"log","clear":true})");
  platform::HttpRequest login = account_http_request(
      "POST", "https://service.kova.example/api/v1/auth/login",
      R"({"account":"ann","password":"secret-1","deviceId":"d","legacyDeviceId":"l","deviceIdentityVersion":"2","clientInstance":"c"})",
      nullptr);
  auto response = platform().http.send(login);
  ASSERT_TRUE(response) << response.error().code << " " << response.error().message;
  auto pair = read_session_reply(**response);
  ASSERT_TRUE(pair);
  control(R"({"op":"account","expire_access":"ann"})");
  control(R"({"op":"log","clear":true})");
  PendingRelease live = stored_record(std::string(pair->access_token.reveal()), std::string(pair->refresh_token.reveal()));
  EXPECT_EQ(release(live, false), "released");
  const auto logouts = requests("/api/v1/auth/logout");
  ASSERT_EQ(logouts.size(), 2u);
  EXPECT_EQ(bearer_of(logouts[0]), "Bearer " + std::string(pair->access_token.reveal()));
  EXPECT_EQ(bearer_of(logouts[1]), "Bearer " + std::string(live.access_token.reveal()));
  EXPECT_NE(live.access_token.reveal(), pair->access_token.reveal());
  const auto refreshes = requests("/api/v1/auth/refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(*refreshes[0].find("body")->as_string(),
            R"({"refreshToken":")" + std::string(pair->refresh_token.reveal()) + R"("})");
  EXPECT_FALSE(record_on_disk());
  EXPECT_EQ(sessions().back().find("live")->as_bool(), false);

  // Renewed, then refused again: that answer, and the record keeps the renewed pair.
  arm("/api/v1/auth/logout", R"({"status":401,"body":{"error":"令牌已过期"}})", 2);
  arm("/api/v1/auth/refresh", R"({"status":200,"body":{"accessToken":"kova-at-new","refreshToken":"kova-rt-new"}})");
  PendingRelease refused = stored_record();
  EXPECT_EQ(release(refused, true), "令牌已过期");
  auto kept = load_pending_release_record(platform());
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->access_token.reveal(), "kova-at-new");
  EXPECT_EQ((*kept)->refresh_token.reveal(), "kova-rt-new");
}

TEST_F(SessionRelease, TokensGoOnlyToTheAddressRecordedWithThem) {
  PendingRelease record = stored_record();
  record.endpoint = "https://service.kova.example:8443/";
  EXPECT_EQ(release(record, true), kReleaseAddressChanged);
  json::Value unconfigured = json::Value::object();
  AccountApp elsewhere{platform(), unconfigured, {}};
  auto released = release_pending_session(elsewhere, record, true);
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().message, kReleaseNotConfigured);
  EXPECT_TRUE(control(R"({"op":"log"})").find("requests")->as_array()->empty());
  EXPECT_TRUE(record_on_disk());
}

TEST_F(SessionRelease, ASilentServiceFailsTheAttemptAndAPassedLimitCancelsTheRequest) {
  arm("/api/v1/auth/logout", R"({"delay_ms":20000})", 0);
  PendingRelease record = stored_record();
  // Each request is cut after 2 s (the transfer's own limit, not the clock's).
  EXPECT_EQ(release(record, false), kReleaseConnectFailed);
  EXPECT_TRUE(record_on_disk());

  // The limit passes on the machine's clock while a request waits: it is cancelled.
  control(R"({"op":"log","clear":true})");
  std::string outcome;
  std::thread releasing([&] { outcome = release(record, true); });
  for (int i = 0; i < 200 && requests("/api/v1/auth/logout").empty(); ++i) std::this_thread::sleep_for(10ms);
  clock_.advance(8s);
  releasing.join();
  EXPECT_EQ(outcome, kReleaseTimedOut);
  // On a loaded machine the first request may have hit its own 2 s before the clock
  // moved, and a retry was the one cut.
  EXPECT_LE(requests("/api/v1/auth/logout").size(), 3u);
  EXPECT_TRUE(record_on_disk());
}

TEST_F(SessionRelease, AnUpdateInstallRecordsTheSessionAndSendsNothing) {
  EXPECT_TRUE(prepare_session_release(*app_, *state_));
  EXPECT_FALSE(record_on_disk());

  state_->set_session(AccountSession{"ann", SecretText("kova-at-live"), SecretText("kova-rt-live")});
  ASSERT_TRUE(prepare_session_release(*app_, *state_));
  auto record = load_pending_release_record(platform());
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->endpoint, "https://service.kova.example/");
  EXPECT_EQ((*record)->instance, state_->client_instance);
  EXPECT_EQ((*record)->access_token.reveal(), "kova-at-live");
  EXPECT_EQ((*record)->refresh_token.reveal(), "kova-rt-live");
  EXPECT_TRUE(state_->session());
  EXPECT_TRUE(control(R"({"op":"log"})").find("requests")->as_array()->empty());

  ASSERT_TRUE(remove_pending_release_record(platform()));
  json::Value unconfigured = json::Value::object();
  AccountApp elsewhere{platform(), unconfigured, {}};
  EXPECT_TRUE(prepare_session_release(elsewhere, *state_));
  EXPECT_FALSE(record_on_disk());
  json::Value plain = json::Value::object(
      {{"account", json::Value::object({{"endpoint", json::Value("http://service.kova.example/")}})}});
  AccountApp insecure{platform(), plain, {}};
  auto refused = prepare_session_release(insecure, *state_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "账号服务必须使用 HTTPS 同源地址。");
  EXPECT_FALSE(record_on_disk());
}

}  // namespace
}  // namespace kova::account
