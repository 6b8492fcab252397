// The simulated machine's network: the vendor's release site on the loopback
// interface, read through the real HTTP client, under each condition the machine's
// control can set; any other host is not on the network.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/machine/sim_control.h"
#include "platform/sim/presentmon/sim_vendor_package.h"
#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

// The one URL these tests expect the package from; another path on the same host answers 404.
const std::string kRelease = std::string("https://") + kSimReleaseHost + kSimReleasePath;

// What one download came to. A transfer that breaks off keeps its status, length and the bytes
// that had arrived, with the failure in read_error.
struct Fetched {
  std::uint32_t status = 0;
  // Empty when the response announces no length, as in the chunked case.
  std::optional<std::uint64_t> length;
  std::string body;
  std::size_t largest_read = 0;
  std::optional<std::string> read_error;
};

class SimNetwork : public testing::SimTest {
 protected:
  // A new SimControl serves each request. What a request sets lives in the machine, so it lasts
  // into later calls, as the growing count of queued answers shows.
  std::string control(const std::string& request) {
    SimControl c(machine(), &faults());
    return c.handle(request);
  }
  // Returns an error only when the request itself gets no response; a failure while reading the
  // body is part of the result.
  Result<Fetched> fetch(const std::string& url) {
    auto response = platform().http.get({.url = url, .user_agent = "test"});
    if (!response) return std::unexpected(response.error());
    Fetched out;
    out.status = (*response)->status();
    out.length = (*response)->content_length();
    // A buffer larger than a read may hand back.
    std::vector<char> buffer(512 * 1024);
    for (;;) {
      auto n = (*response)->read(buffer);
      if (!n) {
        out.read_error = n.error().message;
        break;
      }
      // A read of zero bytes is the end of the body, not an error.
      if (*n == 0) break;
      out.largest_read = std::max(out.largest_read, *n);
      out.body.append(buffer.data(), *n);
    }
    return out;
  }
};

struct SiteCase {
  const char* name;
  // Spliced in right after the op member, so a non-empty text must begin with a comma: the gone
  // case sends {"op": "release_server", "status": 404}.
  std::string conditions;  // the release_server request's members
  std::uint32_t status;
  // Expected Content-Length and body, from the published package.
  std::optional<std::int64_t> length_delta;
  // Turns the published package into the body that should arrive, so a case states only how it
  // differs.
  std::function<std::string(std::string)> body;
  bool read_fails = false;
};

class SiteTable : public SimNetwork, public ::testing::WithParamInterface<SiteCase> {};

const auto kSame = [](std::string p) { return p; };

// In the short case the announced length shrinks with the body and the read ends normally. In the
// dropped case the full length is announced, but the body stops at 150000 bytes and the read
// fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiteTable,
    ::testing::Values(
        SiteCase{"published", "", 200, 0, kSame},
        SiteCase{"redirected", R"(, "redirects": 4)", 200, 0, kSame},
        SiteCase{"chunked", R"(, "content_length": false)", 200, std::nullopt, kSame},
        SiteCase{"short", R"(, "body_delta": -5)", 200, -5, [](std::string p) { return p.substr(0, p.size() - 5); }},
        SiteCase{"long", R"(, "body_delta": 10)", 200, 10, [](std::string p) { return p + std::string(10, '\0'); }},
        SiteCase{"flipped", R"(, "flip_byte": 7)", 200, 0,
                 [](std::string p) {
                   // Inverting all the bits gives a different byte whatever the package holds
                   // there.
                   p[7] = static_cast<char>(~p[7]);
                   return p;
                 }},
        SiteCase{"slow", R"(, "piece_bytes": 100000, "pause_ms": 5)", 200, 0, kSame},
        SiteCase{"gone", R"(, "status": 404)", 404, std::nullopt, [](std::string) { return std::string(); }},
        SiteCase{"dropped", R"(, "drop_after": 150000)", 200, 0,
                 [](std::string p) { return p.substr(0, 150000); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(SiteTable, AnswersAsTheMachineSays) {
  const SiteCase& c = GetParam();
  ASSERT_FALSE(is_control_error(control(R"({"op": "release_server")" + c.conditions + "}")));
  auto fetched = fetch(kRelease);
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ(fetched->status, c.status);
  const std::string& package = simulated_presentmon_package();
  // Length and body are checked for status 200 only, so those two members of the 404 case are not
  // compared.
  if (c.status == 200) {
    if (c.length_delta)
      EXPECT_EQ(fetched->length, static_cast<std::uint64_t>(static_cast<std::int64_t>(package.size()) + *c.length_delta));
    else
      EXPECT_FALSE(fetched->length);
    EXPECT_EQ(fetched->body.size(), c.body(package).size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print the whole package; the size
    // check before it gives the readable hint.
    EXPECT_TRUE(fetched->body == c.body(package));
  }
  EXPECT_EQ(fetched->read_error.has_value(), c.read_fails) << fetched->read_error.value_or("");
  EXPECT_LE(fetched->largest_read, kHttpReadLimit);
}

// An unknown host fails the request with no response to read, while an unknown path on the known
// host is a normal response with status 404.
TEST_F(SimNetwork, NothingElseIsOnTheNetwork) {
  auto elsewhere = platform().http.get({.url = "https://example.com/file", .user_agent = "test"});
  ASSERT_FALSE(elsewhere);
  EXPECT_NE(elsewhere.error().message.find("Could not resolve host: example.com"), std::string::npos);
  auto other_path = fetch(std::string("https://") + kSimReleaseHost + "/GameTechDev/PresentMon/releases/other.msi");
  ASSERT_TRUE(other_path);
  EXPECT_EQ(other_path->status, 404u);
}

TEST_F(SimNetwork, TheControlRefusesConditionsAndAnswersThatCannotBe) {
  for (const char* refused : {R"({"op": "release_server", "status": 42})",
                              R"({"op": "release_server", "redirects": "many"})",
                              R"({"op": "installer_answer", "answer": "maybe"})",
                              R"({"op": "installer_answer", "console": 1})"})
    EXPECT_TRUE(is_control_error(control(refused))) << refused;
  // A refused request must leave no trace: the site still has its default conditions and no answer
  // is queued.
  EXPECT_EQ(machine().state().release_server, SimReleaseServer{});
  EXPECT_TRUE(machine().state().installer_answers.empty());
  // The count starts at 1, so the refused answers above were not counted either.
  EXPECT_EQ(control(R"({"op": "installer_answer", "answer": "cancel"})"), R"({"queued":1})");
  // Without an answer member the request queues "install", as the second entry below shows.
  EXPECT_EQ(control(R"({"op": "installer_answer"})"), R"({"queued":2})");
  const auto answers = machine().state().installer_answers;
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].answer, "cancel");
  EXPECT_EQ(answers[1].answer, "install");
}

}  // namespace
}  // namespace kova::platform::sim
