#pragma once
// The loopback host's gatekeeping, as plain functions over header values: who may
// talk to the back end (a loopback peer, our own Host and Origin, the launch token).
// Kept apart from the server so each rule can be checked on its own, including the
// ones a test cannot produce over a real socket (a peer that is not loopback).
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kova::platform::shell {

// 127.0.0.0/8, ::1 and IPv4-mapped 127.x.x.x, written as the socket layer prints them.
bool is_loopback_address(std::string_view address);

// "127.0.0.1:PORT" or "localhost:PORT" (the name in any case). Anything else, a
// missing port included, may be a rebinding name pointing at us.
bool is_own_host(std::string_view host, std::uint16_t port);

// "http://127.0.0.1:PORT" or "http://localhost:PORT"; "null" and other schemes fail.
bool is_own_origin(std::string_view origin, std::uint16_t port);

// Sec-Fetch-Site as a browser sends it: our own page ("same-origin") or a start the
// user typed ("none"). "same-site" is refused: another port of 127.0.0.1 is the same
// site to a browser.
bool is_allowed_fetch_site(std::string_view sec_fetch_site);

// Compares the whole of both strings whatever they hold, so the time taken does not
// tell how much of a guessed token was right.
bool same_token(std::string_view a, std::string_view b);

// The asset a request path names: "/" is "index.html", "/js/app.js" is "js/app.js",
// "/js/app.js/" too (one trailing slash is dropped).
// nullopt for paths that climb ("..") or hold a backslash, NUL or an empty segment.
std::optional<std::string> asset_path_of(std::string_view url_path);

// Lower-case hex of `bytes`.
std::string hex_text(std::span<const std::uint8_t> bytes);

// The values a request gave one header: the first, and how many there were. Kept this
// small because every request is screened: a header that repeats is refused whatever
// its later values say.
class HeaderValues {
 public:
  HeaderValues() = default;
  HeaderValues(std::initializer_list<std::string_view> values) {
    for (const std::string_view value : values) push_back(value);
  }
  void push_back(std::string_view value) {
    if (count_++ == 0) first_ = value;
  }
  void clear() { *this = HeaderValues(); }
  std::size_t size() const { return count_; }
  // The first value given (empty when there was none).
  std::string_view first() const { return first_; }

 private:
  std::string_view first_;
  std::size_t count_ = 0;
};

// What a request shows of itself, as the server read it. Headers may repeat; a
// repeated Host, Origin or token header is refused rather than guessed at.
struct RequestFacts {
  std::string_view method;
  std::string_view path;
  std::string_view peer_address;
  HeaderValues hosts;
  HeaderValues origins;
  HeaderValues fetch_sites;
  HeaderValues token_headers;
  // The `token` query parameter, which only opens the page (GET /), and whether it
  // is the launch address's own token.
  std::optional<std::string_view> query_token;
  bool query_is_launch = false;
  // The request reads one of the front end's own files (its pages, scripts, styles
  // and images, which every copy of the program carries), not the bridge, the
  // machine's files or the test control.
  bool front_end_file = false;
};

// StaleAddress: the page was opened with a token that proves nothing, the address of
// an earlier start or one mistyped; its answer says where a valid one comes from.
enum class Refusal { None, Peer, Host, Origin, FetchSite, Token, StaleAddress };

// Where a fresh launch address comes from, said to whoever opened a spent one.
inline constexpr std::string_view kFreshAddressText =
    "Start Kova again: the running Kova then prints a new address on its standard error, in the terminal it "
    "was first started from, and opens it in a browser window when it has a display";

struct HostIdentity {
  std::uint16_t port = 0;
  std::string token;
};

// How the request proved it holds the token (Launch: the launch address's own token;
// None: a front-end file read without one).
enum class TokenProof { None, Header, Query, Launch };

struct Verdict {
  Refusal refusal = Refusal::None;
  TokenProof proof = TokenProof::None;
};

// The header token proves any request; no other page can add it without our consent.
// The query token only opens the page. A browser attaches nothing of the page's own to
// a reload or a <script src>, and nothing it keeps for every page of 127.0.0.1 (a
// cookie reaches every port) may hold the token: so a read of a front-end file needs
// no token, and its answer carries none (the page keeps the token it was opened with).
// A token shown and wrong is refused wherever it is shown.
Verdict verify_request(const RequestFacts& request, const HostIdentity& host);

// A word for the log and the 403 body.
std::string_view refusal_text(Refusal refusal);

}  // namespace kova::platform::shell
