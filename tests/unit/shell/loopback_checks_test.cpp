// The host's gatekeeping rules one by one, including what a real socket here can't
// produce (a peer that is not loopback).
#include <gtest/gtest.h>

#include <array>

#include "platform/shell/http_checks.h"
#include "platform/shell/http_message.h"

namespace kova::platform::shell {
namespace {

// The tables and requests below spell this port out as 41234, and VerifyRequest builds its
// HostIdentity from the constant, so a new value here must be carried into those strings too.
constexpr std::uint16_t kPort = 41234;

TEST(LoopbackChecks, OnlyLoopbackPeersAreLoopback) {
  struct Case {
    std::string_view address;
    bool loopback;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"127.0.0.1", true},
           {"127.255.3.4", true},
           {"::1", true},
           {"::ffff:127.0.0.1", true},
           {"10.0.0.5", false},
           {"192.168.1.20", false},
           {"0.0.0.0", false},
           {"128.0.0.1", false},
           {"::ffff:10.0.0.1", false},
           {"fe80::1", false},
           {"127.0.0", false},
           {"127.0.0.1.5", false},
           {"127.0.0.256", false},
           {"1270.0.0.1", false},
           {"", false},
       }) {
    EXPECT_EQ(is_loopback_address(c.address), c.loopback) << c.address;
  }
}

TEST(LoopbackChecks, HostAndOriginMustNameThisHostAndPort) {
  struct Case {
    std::string_view value;
    bool host_ok;
    bool origin_ok;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"127.0.0.1:41234", true, false},
           {"localhost:41234", true, false},
           {"LocalHost:41234", true, false},
           {"http://127.0.0.1:41234", false, true},
           {"http://localhost:41234", false, true},
           {"127.0.0.1", false, false},        // no port: could be anything on :80
           {"127.0.0.1:41235", false, false},  // another local server
           {"127.0.0.1:041234", false, false},
           {"evil.example:41234", false, false},  // a rebinding name that resolves to us
           {"localhost.evil.example:41234", false, false},
           {"https://127.0.0.1:41234", false, false},
           {"http://127.0.0.1:41234/", false, false},
           {"http://127.0.0.1:41235", false, false},
           {"http://evil.example:41234", false, false},
           {"null", false, false},
       }) {
    EXPECT_EQ(is_own_host(c.value, kPort), c.host_ok) << c.value;
    EXPECT_EQ(is_own_origin(c.value, kPort), c.origin_ok) << c.value;
  }
}

// Covers a difference in the last character and a length that is one short on either side. Two
// empty tokens are equal here, so a caller has to rule out an empty configured token itself;
// AnEmptyConfiguredTokenProvesNothing checks that verify_request does.
TEST(LoopbackChecks, TokensCompareWhole) {
  EXPECT_TRUE(same_token("abcdef", "abcdef"));
  EXPECT_FALSE(same_token("abcdef", "abcdeg"));
  EXPECT_FALSE(same_token("abcdef", "abcde"));
  EXPECT_FALSE(same_token("abcde", "abcdef"));
  EXPECT_FALSE(same_token("", "a"));
  EXPECT_TRUE(same_token("", ""));
}

// The leading slash goes and one trailing slash is forgiven, so "/js/app.js/" gives "js/app.js".
// "/js//" is refused because an empty segment is still left after that. Dot segments, backslashes
// and paths without a leading slash give nullopt instead of being tidied up.
TEST(LoopbackChecks, AssetPathsStayInsideTheFrontEnd) {
  EXPECT_EQ(asset_path_of("/"), "index.html");
  EXPECT_EQ(asset_path_of("/js/app.js"), "js/app.js");
  EXPECT_EQ(asset_path_of("/js/app.js/"), "js/app.js");
  EXPECT_EQ(asset_path_of("/js/"), "js");
  for (std::string_view bad : {"/../etc/passwd", "/js/../../x", "/./index.html", "//etc/passwd",
                               "/js//app.js", "/js\\app.js", "relative", "/js//", "/../"}) {
    EXPECT_EQ(asset_path_of(bad), std::nullopt) << bad;
  }
  // The length is given because a view made from the bare literal would stop at the NUL and test
  // the harmless "/a" instead of all four characters.
  EXPECT_EQ(asset_path_of(std::string_view("/a\0b", 4)), std::nullopt);
}

TEST(LoopbackChecks, HexIsLowerCaseTwoDigitsPerByte) {
  // 0x00 and 0x0f would lose a digit without zero padding, and 0xa0 and 0xff show the letter case.
  const std::array<std::uint8_t, 4> bytes{0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_text(bytes), "000fa0ff");
}

// verify_request: one well-formed request, varied one way per case.
class VerifyRequest : public ::testing::Test {
 protected:
  // A request that passes each rule with the token in its header. Origin, fetch site and query
  // token are left unset, which is allowed, so a case that sets one of them tests that rule alone.
  RequestFacts good_post() {
    RequestFacts r;
    r.method = "POST";
    r.path = "/__bridge/invoke/x";
    r.peer_address = "127.0.0.1";
    r.hosts = {"127.0.0.1:41234"};
    r.token_headers = {token};
    return r;
  }
  Verdict check(const RequestFacts& r) { return verify_request(r, host); }

  // Declared before host, whose initialiser reads it; members are initialised in the order they
  // are declared.
  std::string token = std::string(64, 'a');
  HostIdentity host{kPort, token};
};

TEST_F(VerifyRequest, EachRuleRefusesOnItsOwn) {
  struct Case {
    const char* what;
    std::function<void(RequestFacts&)> change;
    Refusal refusal;
  };
  // Differs from the token only in the last of its 64 characters, while prefix below is its first
  // 32. Both would get through a comparison that stopped early.
  const std::string wrong = std::string(63, 'a') + "b";
  const std::string prefix = token.substr(0, 32);
  const std::vector<Case> cases = {
      {"a peer on the network", [](RequestFacts& r) { r.peer_address = "192.168.1.7"; },
       Refusal::Peer},
      {"no Host", [](RequestFacts& r) { r.hosts.clear(); }, Refusal::Host},
      {"two Hosts", [](RequestFacts& r) { r.hosts.push_back("127.0.0.1:41234"); }, Refusal::Host},
      {"a foreign Host", [](RequestFacts& r) { r.hosts = {"evil.example:41234"}; }, Refusal::Host},
      {"a foreign Origin", [](RequestFacts& r) { r.origins = {"http://evil.example"}; },
       Refusal::Origin},
      {"another local port", [](RequestFacts& r) { r.origins = {"http://127.0.0.1:8080"}; },
       Refusal::Origin},
      {"two Origins",
       [](RequestFacts& r) {
         // Both values are this host's own origin, so the refusal comes from the repeat alone. The
         // rows with two Hosts and two token headers work the same way.
         r.origins = {"http://127.0.0.1:41234", "http://127.0.0.1:41234"};
       },
       Refusal::Origin},
      {"a same-site page", [](RequestFacts& r) { r.fetch_sites = {"same-site"}; },
       Refusal::FetchSite},
      {"a cross-site page", [](RequestFacts& r) { r.fetch_sites = {"cross-site"}; },
       Refusal::FetchSite},
      {"no token", [](RequestFacts& r) { r.token_headers.clear(); }, Refusal::Token},
      {"a wrong token", [&](RequestFacts& r) { r.token_headers = {wrong}; }, Refusal::Token},
      {"a token prefix", [&](RequestFacts& r) { r.token_headers = {prefix}; }, Refusal::Token},
      {"two token headers",
       [&](RequestFacts& r) {
         r.token_headers = {token, token};
       },
       Refusal::Token},
      {"a write without a token to a front-end path",
       [&](RequestFacts& r) {
         // Front-end files may be read without a token, but good_post is a POST, and marking its
         // path as a front-end file doesn't excuse a write.
         r.token_headers.clear();
         r.path = "/index.html";
         r.front_end_file = true;
       },
       Refusal::Token},
      {"the query token on a command",
       [&](RequestFacts& r) {
         // The token is the right one, only in the wrong place: in the query it counts for opening
         // the page, not for a command.
         r.token_headers.clear();
         r.query_token = token;
       },
       Refusal::Token},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh request, so changes don't add up from row to row.
    RequestFacts r = good_post();
    c.change(r);
    EXPECT_EQ(check(r).refusal, c.refusal) << c.what;
  }
  // The unchanged request passes, which ties the refusals above to the changes made and not to
  // something in good_post.
  EXPECT_EQ(check(good_post()).refusal, Refusal::None);
}

// The launch address's own token opens the page and nothing else: no command, no
// other path, and not as a header (the host knows the token and counts its one use).
TEST_F(VerifyRequest, TheLaunchAddressTokenOnlyOpensThePage) {
  // Differs from the fixture's token, so a launch proof can't come from matching host.token. The
  // match is handed in as query_is_launch, and verify_request then decides where it counts: "/"
  // gives TokenProof::Launch, while the same facts on an asset path give Refusal::Token.
  const std::string launch = std::string(64, 'c');
  RequestFacts page = good_post();
  page.method = "GET";
  page.path = "/";
  page.token_headers.clear();
  page.query_token = launch;
  page.query_is_launch = true;
  EXPECT_EQ(check(page).proof, TokenProof::Launch);
  RequestFacts asset = page;
  asset.path = "/__asset/C%3A%5Cx.wav";
  EXPECT_EQ(check(asset).refusal, Refusal::Token);
  RequestFacts as_header = good_post();
  as_header.token_headers = {launch};
  EXPECT_EQ(check(as_header).refusal, Refusal::Token);

  // Forwarded from the user's own file: a navigation the browser calls cross-site.
  RequestFacts forwarded = page;
  // A cross-site request is otherwise refused with FetchSite; a launch token on "/" is the
  // exception. It covers one header only, so the repeated value below is refused again.
  forwarded.fetch_sites = {"cross-site"};
  EXPECT_EQ(check(forwarded).proof, TokenProof::Launch);
  forwarded.fetch_sites = {"cross-site", "cross-site"};
  EXPECT_EQ(check(forwarded).refusal, Refusal::FetchSite);
  // Carries the token that opens the page by query in the next test, where the fetch site is
  // "none". Here the cross-site value is what gets it refused, since the exception belongs to the
  // launch token.
  RequestFacts elsewhere = page;
  elsewhere.fetch_sites = {"cross-site"};
  elsewhere.query_is_launch = false;
  elsewhere.query_token = token;
  EXPECT_EQ(check(elsewhere).refusal, Refusal::FetchSite) << "the page's own token is no launch token";
}

// Nothing a browser keeps for all of 127.0.0.1 proves anything: the page is opened
// by the query token, and a front-end file is read without a token (its answer then
// carries none); everything else wants the header.
TEST_F(VerifyRequest, ThePageOpensByQueryAndFrontEndFilesNeedNoToken) {
  RequestFacts page = good_post();
  page.method = "GET";
  page.path = "/";
  page.token_headers.clear();
  // Browsers send "none" for a navigation the user started, such as a typed address.
  page.fetch_sites = {"none"};
  page.query_token = token;
  EXPECT_EQ(check(page).proof, TokenProof::Query);

  RequestFacts wrong_query = page;
  const std::string wrong = std::string(64, 'b');
  wrong_query.query_token = wrong;
  // Without a query token this flag would let the request through unproven, so the refusal shows
  // that a wrong token is not treated as a missing one.
  wrong_query.front_end_file = true;
  EXPECT_EQ(check(wrong_query).refusal, Refusal::StaleAddress) << "a token shown wrong is refused, never ignored";
  wrong_query.token_headers = {wrong};
  EXPECT_EQ(check(wrong_query).refusal, Refusal::Token) << "no page load brings a header";

  RequestFacts file = page;
  file.path = "/js/app.js";
  // With the query token gone the request shows no proof at all. It is still accepted as a
  // front-end file, and its proof is reported as None.
  file.query_token.reset();
  file.fetch_sites = {"same-origin"};
  file.origins = {"http://localhost:41234"};
  file.front_end_file = true;
  EXPECT_EQ(check(file).refusal, Refusal::None);
  EXPECT_EQ(check(file).proof, TokenProof::None);
  file.fetch_sites = {"same-site"};
  EXPECT_EQ(check(file).refusal, Refusal::FetchSite) << "another port's page";
  file.fetch_sites = {"same-origin"};
  file.token_headers = {wrong};
  EXPECT_EQ(check(file).refusal, Refusal::Token);

  for (const char* path : {"/__bridge/events", "/__asset/C%3A%5Cx.wav", "/__test/window"}) {
    // The copy still holds the wrong header set above, so that is cleared first. The paths then
    // differ from the accepted file only in not being front-end files, and the right header opens
    // them.
    RequestFacts own = file;
    own.path = path;
    own.token_headers.clear();
    own.front_end_file = false;
    EXPECT_EQ(check(own).refusal, Refusal::Token) << path;
    own.token_headers = {token};
    EXPECT_EQ(check(own).proof, TokenProof::Header) << path;
  }

  RequestFacts query_elsewhere = page;
  query_elsewhere.path = "/__bridge/events";
  EXPECT_EQ(check(query_elsewhere).refusal, Refusal::Token) << "the query token opens only the page";
}

TEST_F(VerifyRequest, AnEmptyConfiguredTokenProvesNothing) {
  // same_token finds two empty strings equal, so without a check of its own verify_request would
  // accept the empty header below. The fixture is rebuilt for each test, so the change stays in
  // this one.
  host.token.clear();
  RequestFacts r = good_post();
  r.token_headers = {""};
  EXPECT_EQ(check(r).refusal, Refusal::Token);
}

TEST(RequestTarget, PathAndQueryDecodeOrTheTargetIsRefused) {
  using Query = std::vector<std::pair<std::string, std::string>>;
  // A path of nullopt means that parse_target must refuse the whole target; query is not looked at
  // then. Pairs are compared in the order they were written.
  struct Case {
    std::string_view target;
    std::optional<std::string> path;
    Query query;
  };
  const Case cases[] = {
      {"/", "/", {}},
      {"/__bridge/invoke/a%22b%5Cc", "/__bridge/invoke/a\"b\\c", {}},
      // "+" is a plus in a path and a blank in a query, as forms write it.
      {"/a+b?x=1+2&flag&t=%41%2b", "/a+b", {{"x", "1 2"}, {"flag", ""}, {"t", "A+"}}},
      {"/?token=abc#frag", "/", {{"token", "abc"}}},
      // A decoded "/.." or NUL is the asset rules' to refuse; here it only decodes.
      {"/%2e%2e/%00", std::string("/../\0", 5), {}},
      {"/bad%zz", std::nullopt, {}},
      {"/end%2", std::nullopt, {}},
      {"/?x=%", std::nullopt, {}},
      {"relative", std::nullopt, {}},
      {"http://127.0.0.1:1/", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_target(c.target);
    // Checked before either side is dereferenced, because refused targets have no path or query to
    // compare.
    ASSERT_EQ(parsed.has_value(), c.path.has_value()) << c.target;
    if (!parsed) continue;
    EXPECT_EQ(parsed->path, *c.path) << c.target;
    EXPECT_EQ(parsed->query, c.query) << c.target;
  }
}

TEST(HttpRequest, HeadersCompareWithoutCaseAndKeepTheirRepeats) {
  HttpRequest r;
  // Lookup ignores case and keeps the list's order, so "host" finds "a" and then "b". A missing
  // header reads as empty text, while set_header replaces an entry whose name differs only in
  // case.
  r.headers = {{"Host", "a"}, {"origin", "o"}, {"HOST", "b"}};
  EXPECT_EQ(r.header_values("host"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(r.header("ORIGIN"), "o");
  EXPECT_EQ(r.header("Cookie"), "");
  HttpResponse response;
  response.set_header("Cache-Control", "a");
  response.set_header("cache-control", "b");
  EXPECT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.header("CACHE-CONTROL"), "b");
}

}  // namespace
}  // namespace kova::platform::shell
