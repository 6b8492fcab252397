// The session heartbeat on the test's clock against the auth API: when it goes out
// and with which token, what signs the user out and what changes nothing.
#include "account/session_heartbeat.h"

#include "unit/account/signed_in_test.h"

namespace kova::account {
namespace {

using namespace std::chrono_literals;

class Heartbeat : public SignedInTest {
 protected:
  struct Push {
    std::uint64_t at_s;
    std::string endpoint;
    std::string token;
  };
  LivePlayerSessionPush recorder() {
    return [this](const std::string& endpoint, const SecretText& token) {
      pushes_.push_back({(clock_.monotonic_ns() - start_ns_) / 1'000'000'000, endpoint, std::string(token.reveal())});
    };
  }
  // The heartbeat's loop for `span` of the test's clock.
  void run_for(std::chrono::seconds span) {
    start_ns_ = clock_.monotonic_ns();
    const std::uint64_t end = start_ns_ + static_cast<std::uint64_t>(std::chrono::nanoseconds(span).count());
    send_session_heartbeat(clock_, [this] { return *app_; }, *state_, [&] { return clock_.monotonic_ns() >= end; },
                           recorder());
  }
  bool cycle() { return heartbeat_cycle(*app_, *state_, recorder()); }

  std::vector<Push> pushes_;
  std::uint64_t start_ns_ = 0;
};

TEST_F(Heartbeat, EveryThirtySecondsTheCurrentTokenGoesOutAndToTheHost) {
  const std::string token = access();
  run_for(65s);
  EXPECT_EQ(bearers("/api/v1/auth/heartbeat"), (std::vector<std::string>(2, "Bearer " + token)));
  // Confirmed before each one, however fresh the session.
  EXPECT_EQ(requests("/api/v1/auth/session").size(), 2u);
  ASSERT_EQ(pushes_.size(), 2u);
  EXPECT_EQ(pushes_[0].at_s, 30u);
  EXPECT_EQ(pushes_[1].at_s, 60u);
  EXPECT_EQ(pushes_[0].endpoint, "https://service.kova.example/");
  EXPECT_EQ(pushes_[0].token, token);

  // An expired access token is renewed first; the heartbeat and the host get the new one.
  control(R"({"op":"account","expire_access":"ann"})");
  control(R"({"op":"log","clear":true})");
  EXPECT_TRUE(cycle());
  EXPECT_NE(access(), token);
  EXPECT_EQ(bearers("/api/v1/auth/heartbeat"), std::vector<std::string>{"Bearer " + access()});
  EXPECT_EQ(pushes_.back().token, access());
}

TEST_F(Heartbeat, ARefusedHeartbeatOrRenewalSignsOut) {
  arm("/api/v1/auth/heartbeat", R"({"status":401,"body":"{}"})");
  EXPECT_TRUE(cycle());
  EXPECT_FALSE(state_->session());
  EXPECT_TRUE(pushes_.empty());
  // The status says why the user is signed out, until a session is opened or ended by hand.
  const auto message = [&] {
    auto status = handle_account_request(*app_, *state_, StatusRequest{});
    return status ? std::make_pair(status->authenticated, status->message) : std::make_pair(true, status.error().message);
  };
  const auto ended = std::make_pair(false, std::string("登录已失效：账号服务已结束此次会话，请重新登录。"));
  EXPECT_EQ(message(), ended);
  // Signed out, nothing is sent.
  control(R"({"op":"log","clear":true})");
  run_for(95s);
  EXPECT_TRUE(control(R"({"op":"log"})").find("requests")->as_array()->empty());

  ASSERT_TRUE(handle_account_request(*app_, *state_, LoginRequest{"ann", SecretText("secret-1"), false, false}));
  EXPECT_EQ(message(), std::make_pair(true, std::string("账号状态已读取。")));
  control(R"({"op":"account","revoke":"ann"})");
  EXPECT_TRUE(cycle());
  EXPECT_FALSE(state_->session());
  EXPECT_EQ(message(), ended);
  ASSERT_TRUE(handle_account_request(*app_, *state_, LogoutRequest{}));
  EXPECT_EQ(message(), std::make_pair(false, std::string("账号状态已读取。")));
}

TEST_F(Heartbeat, OtherFailuresChangeNothing) {
  const std::string token = access();
  for (const char* answer : {R"({"status":403,"body":"{}"})", R"({"status":500,"body":"{}"})",
                             R"({"status":200,"body":"not json"})", R"({"status":401,"body":"{}","pad_to":131073})"}) {
    arm("/api/v1/auth/heartbeat", answer);
    EXPECT_TRUE(cycle()) << answer;
    EXPECT_EQ(access(), token) << answer;
  }
  EXPECT_TRUE(pushes_.empty());
  // A failed session step sends no heartbeat.
  control(R"({"op":"log","clear":true})");
  arm("/api/v1/auth/session", R"({"status":503,"body":"{}"})");
  EXPECT_TRUE(cycle());
  EXPECT_TRUE(requests("/api/v1/auth/heartbeat").empty());
  EXPECT_EQ(access(), token);
}

TEST_F(Heartbeat, TheLoopEndsWhenTheApplicationExits) {
  state_->exiting = true;
  EXPECT_FALSE(cycle());
  const std::uint64_t before = clock_.monotonic_ns();
  send_session_heartbeat(clock_, [this] { return *app_; }, *state_, [] { return false; }, recorder());
  EXPECT_EQ(clock_.monotonic_ns() - before, 30'000'000'000u);
  EXPECT_TRUE(requests("/api/v1/auth/heartbeat").empty());
}

}  // namespace
}  // namespace kova::account
