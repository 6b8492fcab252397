// The community requests against the test service: what goes out for each action,
// the checks in their order, the reply rules and the session checks around them.
#include "account/community.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "json/json.h"
#include "unit/account/signed_in_test.h"

namespace kova::account {
namespace {

// The canonical form, hyphenated and in lower case. Tests also pass the same id without hyphens or
// in braces and expect this form in the request path.
constexpr const char* kPlanId = "9b2f3c1e-0000-4000-8000-000000000001";

class Community : public SignedInTest {
 protected:
  // Plants a single plan with 3 likes and 1 dislike, the starting counts for the reaction test.
  void SetUp() override {
    SignedInTest::SetUp();
    control(R"({"op":"community","plans":[{"id":")" + std::string(kPlanId) +
            R"(","name":"竞技低延迟","author":"kai","description":"","likes":3,"dislikes":1,"document":)" +
            package() + "}]}");
  }
  // Written without spaces and in a fixed key order, because a test compares this text directly
  // with the compact form of the document that was sent.
  static std::string package() {
    return R"({"format":"brumel-power-plan","schema":1,"name":"竞技低延迟","description":"","settings":[)"
           R"({"subgroup":"54533251-82be-4824-96c1-47b60b740d00","setting":"bc5038f7-23e0-4960-96da-33abaf5935ec",)"
           R"("ac":100,"dc":50}]})";
  }
  // The reply as compact JSON, or "error:<message>".
  std::string ask(const std::string& request) {
    // Two stages can fail, and the prefix tells them apart: "argument:" when the request cannot be
    // decoded, "error:" when the decoded request is refused or its call fails.
    auto decoded = deserialize_community_request(*json::parse(R"({"request":)" + request + "}"));
    if (!decoded) return "argument:" + decoded.error().message;
    auto reply = power_plan_community(*app_, *state_, *decoded);
    return reply ? json::write_compact(*reply) : "error:" + reply.error().message;
  }
  // Gives the newest logged request, or a null value when none arrived, so is_null() answers
  // whether anything was sent.
  json::Value last(const std::string& path) {
    auto logged = requests(path);
    return logged.empty() ? json::Value() : logged.back();
  }
  // Each character takes three bytes in UTF-8, so 80 of them are 240 bytes. That separates a limit
  // counted in characters from one counted in bytes.
  static std::string chinese(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "竞";
    return s;
  }
};

TEST_F(Community, EachActionSendsItsRequestWithTheSessionsToken) {
  const std::string listed = ask(R"({"action":"list","query":"  竞技 ","sort":"likes"})");
  EXPECT_NE(listed.find(R"("name":"竞技低延迟")"), std::string::npos) << listed;
  const json::Value list = last("/api/v1/power-plans");
  EXPECT_EQ(bearer_of(list), "Bearer " + access());
  // The blanks around the query are trimmed before encoding, and each of the two characters
  // becomes three percent-encoded bytes.
  EXPECT_EQ(*list.find("query")->as_string(), "q=%E7%AB%9E%E6%8A%80&sort=likes");
  ask(R"({"action":"list","query":"   ","sort":"recent"})");
  // A query of blanks is trimmed to nothing, yet q is still sent, with an empty value.
  EXPECT_EQ(*last("/api/v1/power-plans").find("query")->as_string(), "q=&sort=recent");

  // Ids go out hyphenated in lower case, whatever form came in.
  const std::string detail = ask(R"({"action":"detail","id":"9B2F3C1E000040008000000000000001"})");
  EXPECT_NE(detail.find(R"("document":{"format":"brumel-power-plan")"), std::string::npos) << detail;
  EXPECT_FALSE(last(std::string("/api/v1/power-plans/") + kPlanId).is_null());
  const std::string liked = ask(R"({"action":"reaction","id":"{9B2F3C1E-0000-4000-8000-000000000001}","value":-1})");
  // The planted plan had one dislike, so this reaction makes two.
  EXPECT_NE(liked.find(R"("dislikes":2,"myReaction":-1)"), std::string::npos) << liked;
  EXPECT_EQ(*last(std::string("/api/v1/power-plans/") + kPlanId + "/reaction").find("body")->as_string(),
            R"({"value":-1})");

  const std::string shared = ask(R"({"action":"share","document":)" + package() +
                                 R"(,"name":"  日常 ","description":" 安静 "})");
  EXPECT_NE(shared.find(R"("name":"日常","author":"ann")"), std::string::npos) << shared;
  const json::Value body = *json::parse(*last("/api/v1/power-plans/share").find("body")->as_string());
  EXPECT_EQ(*body.find("name")->as_string(), "日常");
  // Only the name is trimmed; the description keeps its blanks.
  EXPECT_EQ(*body.find("description")->as_string(), " 安静 ");
  EXPECT_EQ(json::write_compact(*body.find("document")), package());
}

TEST_F(Community, RequestsAreCheckedBeforeAnythingIsSent) {
  const std::string bad_package = R"({"format":"other"})";
  struct Case {
    std::string request;
    std::string answer;
  };
  // An empty expected answer marks the case where only the start of the message is compared. The
  // sort name is case-sensitive, so "Likes" is refused, and the bad id "x" is told although its
  // value 1 is fine.
  const Case cases[] = {
      {R"({"action":"list","query":")" + chinese(81) + R"(","sort":"likes"})", "error:社区搜索条件无效。"},
      {R"({"action":"list","query":"","sort":"Likes"})", "error:社区搜索条件无效。"},
      {R"({"action":"detail","id":"9b2f3c1e-0000-4000-8000"})", "error:方案编号无效。"},
      {R"({"action":"reaction","id":"x","value":1})", "error:方案编号无效。"},
      {R"({"action":"reaction","id":")" + std::string(kPlanId) + R"(","value":2})", "error:评价值无效。"},
      // A bad package is told before a blank name.
      {R"({"action":"share","document":)" + bad_package + R"(,"name":"  ","description":""})", ""},
      {R"({"action":"share","document":)" + package() + R"(,"name":"  ","description":""})",
       "error:投稿名称或简介长度无效。"},
  };
  for (const Case& c : cases) {
    const std::string answer = ask(c.request);
    if (c.answer.empty())
      EXPECT_TRUE(answer.starts_with("error:方案包")) << answer;
    else
      EXPECT_EQ(answer, c.answer) << c.request;
  }
  // Must stay ahead of the 80-character search below, which is accepted and does send a list
  // request.
  EXPECT_TRUE(requests("/api/v1/power-plans").empty());
  EXPECT_TRUE(requests("/api/v1/power-plans/share").empty());
  // 80 characters are taken.
  EXPECT_EQ(ask(R"({"action":"list","query":")" + chinese(80) + R"(","sort":"likes"})"), R"({"plans":[]})");
  // Values the request cannot hold are the bridge's argument errors.
  for (const char* value : {"200", "1.5"})
    EXPECT_TRUE(ask(std::string(R"({"action":"reaction","id":"x","value":)") + value + "}").starts_with("argument:"))
        << value;
}

TEST_F(Community, RepliesAreHandedBackOrToldInOneMessage) {
  const std::string detail_path = std::string("/api/v1/power-plans/") + kPlanId;
  const std::string detail = std::string(R"({"action":"detail","id":")") + kPlanId + "\"}";
  struct Case {
    std::string answer;
    std::string expected;
  };
  // The size limit is 2097152 bytes (2 MiB), and a reply of exactly that size is still accepted.
  // One byte more is refused both when the length is only declared and when the body is really
  // padded to it. A reply that is not JSON gets the format message even with status 404, and a 200
  // reply need not be an object.
  const Case cases[] = {
      {R"({"status":404,"body":"{\"error\":\"方案已下架\"}"})", "error:方案已下架"},
      {R"({"status":404,"body":"{}"})", "error:社区请求失败（HTTP 404）。"},
      {R"({"status":404,"body":"<html>missing</html>"})", "error:社区响应格式无效。"},
      {R"({"status":200,"body":"[1,\"two\"]"})", R"([1,"two"])"},
      {R"({"status":200,"body":"{}","content_length":2097153,"truncate_after":2})", "error:社区响应过大。"},
      {R"({"status":200,"body":"{}","pad_to":2097153})", "error:社区响应过大。"},
      {R"({"status":200,"body":"{}","pad_to":2097152})", "{}"},
  };
  for (const Case& c : cases) {
    // Armed for one request only, so each case uses up its own answer before the next is set.
    arm(detail_path, c.answer);
    EXPECT_EQ(ask(detail), c.expected) << c.answer;
  }
  // A 401 of the community is only reported.
  arm(detail_path, R"({"status":401,"body":"{\"error\":\"无权访问\"}"})");
  EXPECT_EQ(ask(detail), "error:无权访问");
  // Unlike a refused token elsewhere in the account code, this refusal leaves the user signed in.
  EXPECT_TRUE(state_->session());
}

// Three states in turn: the session disappears during the request, is missing before it, and
// finally the service is not configured. In the last one the session is still missing, so its
// message shows that the configuration is checked first.
TEST_F(Community, TheSessionIsCheckedAroundTheRequest) {
  const std::string list = R"({"action":"list","query":"","sort":"recent"})";
  // The reply itself is a good one; it is withheld only because the session it was asked for has
  // gone.
  std::thread logout = while_in_flight("/api/v1/power-plans", "{}", [&] { state_->set_session(std::nullopt); });
  EXPECT_EQ(ask(list), "error:账号已变化，请重新打开社区。");
  logout.join();
  EXPECT_EQ(ask(list), "error:请先登录账号。");
  app_->settings = json::Value::object();
  EXPECT_EQ(ask(list), "error:账号服务未配置。");
}

// A community reply the service holds back keeps no account command waiting: the status
// and the sign-out run to their end meanwhile, and the held reply then finds the session
// gone.
TEST_F(Community, ASlowReplyHoldsUpNoAccountCommand) {
  // The answer is fixed, as the service gave it before the sign-out reached it.
  arm("/api/v1/power-plans", R"({"status":200,"body":"{\"items\":[]}","held_until":"slow-list"})");
  // Written by the listing thread and read only after the join, so it needs no lock. The flag
  // beside it is read while that thread still runs and is therefore atomic.
  std::string listed;
  std::atomic<bool> list_answered{false};
  std::thread listing([&] {
    listed = ask(R"({"action":"list","query":"","sort":"recent"})");
    list_answered = true;
  });
  // Waits up to 30 seconds (3000 times 10 ms) for the list request to be logged. Without this wait
  // the commands could finish before the request is even under way, and the test would prove
  // nothing.
  for (int i = 0; i < 3000 && requests("/api/v1/power-plans").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(requests("/api/v1/power-plans").empty());
  // Each command ends long before the bound; a command that waited for the community
  // call ends only once that call has answered (its own request limit cuts it).
  constexpr auto kBound = std::chrono::seconds(30);
  // Runs one command on its own thread so that a blocked one is reported when the bound passes.
  // The final get() still waits for the command to end, since it uses the fixture's state.
  auto run = [&](AccountRequest request) {
    auto done = std::async(std::launch::async, [this, request = std::move(request)] {
      auto status = handle_account_request(*app_, *state_, request);
      return status ? std::string("ok") : status.error().message;
    });
    EXPECT_EQ(done.wait_for(kBound), std::future_status::ready);
    // Checks the order as well as the time: the command must be done while the list is still
    // unanswered.
    EXPECT_FALSE(list_answered) << "the command waited for the community reply";
    return done.get();
  };
  // The status goes first, while the session still exists; the sign-out then removes it.
  EXPECT_EQ(run(StatusRequest{}), "ok");
  EXPECT_EQ(run(LogoutRequest{}), "ok");
  EXPECT_FALSE(state_->session());
  // Released only after both commands have ended, and joined before the result is read. The held
  // answer is a valid 200, but the session is gone by then, so the caller is told that the account
  // changed.
  control(R"({"op":"release","name":"slow-list"})");
  listing.join();
  EXPECT_EQ(listed, "error:账号已变化，请重新打开社区。");
}

}  // namespace
}  // namespace kova::account
