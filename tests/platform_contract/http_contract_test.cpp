// HTTP against a server on the loopback interface that each case starts: the answers
// a download meets (a body in pieces, an error status, redirects, a missing length,
// a cut or stalled body, a refused connection) and a dropped response ending the
// transfer; the general request's method, headers and body, its redirects left alone,
// its cancel token and deadline, and the class of each failure. The server speaks
// plain HTTP: certificates are the system's to check.
// Boost.Asio's coroutine header uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

char pattern_byte(std::size_t i) { return static_cast<char>('a' + i % 23); }

std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = pattern_byte(i);
  return out;
}

std::string head(const std::string& status, const std::string& fields) {
  return "HTTP/1.1 " + status + "\r\n" + fields + "Connection: close\r\n\r\n";
}

// One connection at a time, each answered by its path:
//   /body/N        200 with N bytes of the pattern
//   /status/404    404 with a short body
//   /redirect/K    302 to /redirect/K-1; /redirect/0 answers "final"
//   /unsized       200 without Content-Length, ended by closing
//   /cut           Content-Length 1000, 10 bytes, then closed
//   /stall         Content-Length 100, then nothing until the server stops
//   /endless       Content-Length of 1 GiB, written until the client goes
//   /agent         the request's User-Agent as the body
//   /echo          200 with the whole request (head and body) as the body, and an
//                  "X-Reply: Echo" header
//   /silent        no answer at all until the server stops
class LoopbackServer {
 public:
  LoopbackServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    boost::system::error_code ignored;
    // A connection the thread waits in is woken by a last one of our own.
    tcp::socket knock(io_);
    knock.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port()), ignored);
    {
      std::lock_guard lock(mutex_);
      stalled_.notify_all();
    }
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  // How many connections the server has accepted.
  int connections() const { return connections_.load(); }
  // Waits (bounded) until the endless body's client went away.
  bool endless_client_left(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return endless_ended_; });
  }

 private:
  void serve() {
    while (!stopping_) {
      tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (error || stopping_) break;
      ++connections_;
      answer(socket);
    }
  }

  void answer(tcp::socket& socket) {
    boost::system::error_code error;
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const std::size_t n = socket.read_some(asio::buffer(buffer), error);
      if (error) return;
      request.append(buffer, n);
    }
    request += read_body(socket, request);
    const std::size_t path_start = request.find(' ') + 1;
    const std::string path = request.substr(path_start, request.find(' ', path_start) - path_start);
    auto send = [&](const std::string& bytes) { return asio::write(socket, asio::buffer(bytes), error); };
    if (path.starts_with("/body/")) {
      const std::size_t n = std::stoul(path.substr(6));
      send(head("200 OK", "Content-Length: " + std::to_string(n) + "\r\n") + pattern(n));
    } else if (path == "/status/404") {
      send(head("404 Not Found", "Content-Length: 7\r\n") + "missing");
    } else if (path.starts_with("/redirect/")) {
      const int left = std::stoi(path.substr(10));
      if (left == 0)
        send(head("200 OK", "Content-Length: 5\r\n") + "final");
      else
        send(head("302 Found", "Location: /redirect/" + std::to_string(left - 1) + "\r\nContent-Length: 0\r\n"));
    } else if (path == "/unsized") {
      send(head("200 OK", "") + pattern(3000));
    } else if (path == "/cut") {
      send(head("200 OK", "Content-Length: 1000\r\n") + pattern(10));
    } else if (path == "/stall") {
      send(head("200 OK", "Content-Length: 100\r\n"));
      std::unique_lock lock(mutex_);
      stalled_.wait(lock, [this] { return stopping_.load(); });
    } else if (path == "/endless") {
      send(head("200 OK", "Content-Length: 1073741824\r\n"));
      const std::string piece = pattern(64 * 1024);
      while (!error && !stopping_) send(piece);
      std::lock_guard lock(mutex_);
      endless_ended_ = true;
      changed_.notify_all();
    } else if (path == "/echo") {
      send(head("200 OK", "X-Reply: Echo\r\nContent-Length: " + std::to_string(request.size()) + "\r\n") + request);
    } else if (path == "/silent") {
      std::unique_lock lock(mutex_);
      stalled_.wait(lock, [this] { return stopping_.load(); });
    } else if (path == "/agent") {
      const std::size_t at = request.find("User-Agent: ");
      const std::string agent =
          at == std::string::npos ? "" : request.substr(at + 12, request.find("\r\n", at) - at - 12);
      send(head("200 OK", "Content-Length: " + std::to_string(agent.size()) + "\r\n") + agent);
    }
    socket.shutdown(tcp::socket::shutdown_both, error);
  }

  // The rest of a request whose head (read so far) announces a body.
  static std::string read_body(tcp::socket& socket, const std::string& so_far) {
    const std::size_t head_end = so_far.find("\r\n\r\n") + 4;
    std::string lower = so_far.substr(0, head_end);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return {};
    const std::size_t length = std::stoul(lower.substr(at + 17));
    std::string rest;
    boost::system::error_code error;
    char buffer[1024];
    while (so_far.size() - head_end + rest.size() < length) {
      const std::size_t n = socket.read_some(asio::buffer(buffer), error);
      if (error) break;
      rest.append(buffer, n);
    }
    return rest;
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> connections_ = 0;
  std::mutex mutex_;
  std::condition_variable stalled_;
  std::condition_variable changed_;
  bool endless_ended_ = false;
};

// Answers every connection with plain text at once: a TLS client meets no handshake.
class PlainTextServer {
 public:
  PlainTextServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this] {
      tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (error) return;
      asio::write(socket, asio::buffer(head("400 Bad Request", "Content-Length: 0\r\n")), error);
      socket.shutdown(tcp::socket::shutdown_both, error);
    });
  }
  ~PlainTextServer() {
    boost::system::error_code ignored;
    tcp::socket knock(io_);
    knock.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port()), ignored);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// A loopback port nothing listens on.
std::uint16_t closed_loopback_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

class HttpContractTest : public ContractTest {
 protected:
  platform::HttpClient& http() { return machine().outside_http(); }
  platform::HttpGet get(const std::string& path) {
    return platform::HttpGet{.url = server_.url(path), .user_agent = "kova-contract/1"};
  }
  // A general request to the loopback server, which speaks plain HTTP.
  platform::HttpRequest request(const std::string& path) {
    platform::HttpRequest out;
    out.url = server_.url(path);
    out.user_agent = "kova-contract/1";
    out.https_only = false;
    out.connect_timeout = 5s;
    out.total_timeout = 60s;
    return out;
  }
  // A failure of its class whose text does not hold the request's URL.
  static void expect_failure(const Error& error, std::string_view code, const platform::HttpRequest& sent) {
    EXPECT_EQ(error.code, code) << error.message;
    EXPECT_EQ(error.message.find(sent.url), std::string::npos) << error.message;
  }
  // The whole body, read piece by piece; each piece within the read limit.
  Result<std::string> read_all(platform::HttpResponse& response) {
    std::string body;
    std::vector<char> buffer(platform::kHttpReadLimit * 2);
    for (;;) {
      auto n = response.read(buffer);
      if (!n) return std::unexpected(n.error());
      EXPECT_LE(*n, platform::kHttpReadLimit);
      if (*n == 0) return body;
      body.append(buffer.data(), *n);
    }
  }
  LoopbackServer server_;
};

TEST_F(HttpContractTest, ABodyArrivesWholeInPiecesWithinTheReadLimit) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300'000}}) {
    auto response = http().get(get("/body/" + std::to_string(size)));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ((*response)->status(), 200u);
    EXPECT_EQ((*response)->content_length(), size);
    auto body = read_all(**response);
    ASSERT_TRUE(body.has_value()) << body.error().message;
    EXPECT_EQ(*body, pattern(size)) << size;
  }
}

TEST_F(HttpContractTest, AnErrorStatusIsAResponseLikeAnyOther) {
  auto response = http().get(get("/status/404"));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ((*response)->status(), 404u);
  EXPECT_EQ(read_all(**response).value_or("?"), "missing");
}

TEST_F(HttpContractTest, RedirectsAreFollowedToTheFinalResponseButNotForEver) {
  auto followed = http().get(get("/redirect/3"));
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  EXPECT_EQ((*followed)->status(), 200u);
  EXPECT_EQ(read_all(**followed).value_or("?"), "final");
  auto endless = http().get(get("/redirect/40"));
  EXPECT_FALSE(endless.has_value() && (*endless)->status() == 200u);
}

TEST_F(HttpContractTest, ABodyWithoutALengthEndsWithItsConnection) {
  auto response = http().get(get("/unsized"));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ((*response)->content_length(), std::nullopt);
  EXPECT_EQ(read_all(**response).value_or("?"), pattern(3000));
}

// A client that has the whole short answer before it hands the headers back fails
// the request itself; one that hands them back first fails the read.
TEST_F(HttpContractTest, ABodyCutShortFailsTheRequestOrItsRead) {
  auto response = http().get(get("/cut"));
  if (!response) return;
  EXPECT_EQ((*response)->content_length(), 1000u);
  EXPECT_FALSE(read_all(**response).has_value());
}

TEST_F(HttpContractTest, AStalledBodyFailsOnceTheRequestsTimeIsUp) {
  auto request = get("/stall");
  request.total_timeout = 1500ms;
  auto response = http().get(request);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_FALSE(read_all(**response).has_value());
}

TEST_F(HttpContractTest, ARefusedConnectionFails) {
  std::uint16_t closed_port = 0;
  {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed_port = probe.local_endpoint().port();
  }
  platform::HttpGet request{.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/", .user_agent = "k"};
  request.connect_timeout = 5s;
  EXPECT_FALSE(http().get(request).has_value());
}

TEST_F(HttpContractTest, OnlyHttpAndHttpsAreSpoken) {
  for (const char* url : {"ftp://127.0.0.1/file", "file:///C:/Windows/win.ini", "not a url"}) {
    platform::HttpGet request{.url = url, .user_agent = "k"};
    EXPECT_FALSE(http().get(request).has_value()) << url;
  }
}

TEST_F(HttpContractTest, TheRequestCarriesItsUserAgent) {
  auto response = http().get(get("/agent"));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(read_all(**response).value_or("?"), "kova-contract/1");
}

TEST_F(HttpContractTest, DroppingTheResponseEndsTheTransfer) {
  auto response = http().get(get("/endless"));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  std::vector<char> buffer(1024);
  ASSERT_TRUE((*response)->read(buffer).has_value());
  response->reset();
  EXPECT_TRUE(server_.endless_client_left(20s));
}

TEST_F(HttpContractTest, TheGeneralRequestSendsItsMethodHeadersAndBody) {
  struct Case {
    const char* method;
    std::string body;
    std::string sent;  // a GET carries no body
  };
  const Case cases[] = {
      {"GET", "", ""},
      {"POST", R"({"name":"x"})", R"({"name":"x"})"},
      {"PUT", "put body", "put body"},
      {"PATCH", "patch body", "patch body"},
      {"DELETE", "delete body", "delete body"},
  };
  for (const Case& c : cases) {
    auto r = request("/echo");
    r.method = c.method;
    r.body = c.body;
    r.headers = {{"X-First", "1"}, {"X-Second", "two words"}, {"Content-Type", "application/json"}};
    auto response = http().send(r);
    ASSERT_TRUE(response.has_value()) << c.method << ": " << response.error().message;
    EXPECT_EQ((*response)->status(), 200u);
    EXPECT_EQ((*response)->reason_phrase(), "OK");
    EXPECT_EQ((*response)->header("x-reply"), "Echo");
    EXPECT_EQ((*response)->header("X-Absent"), std::nullopt);
    auto echo = read_all(**response);
    ASSERT_TRUE(echo.has_value()) << echo.error().message;
    EXPECT_EQ((*response)->content_length(), echo->size());
    EXPECT_TRUE(echo->starts_with(std::string(c.method) + " /echo HTTP/1.1\r\n")) << *echo;
    const std::size_t first = echo->find("\r\nX-First: 1\r\n");
    const std::size_t second = echo->find("\r\nX-Second: two words\r\n");
    EXPECT_NE(first, std::string::npos) << *echo;
    EXPECT_NE(second, std::string::npos) << *echo;
    EXPECT_LT(first, second) << *echo;
    EXPECT_NE(echo->find("\r\nContent-Type: application/json\r\n"), std::string::npos) << *echo;
    EXPECT_TRUE(echo->ends_with("\r\n\r\n" + c.sent)) << c.method << ": " << *echo;
  }
}

TEST_F(HttpContractTest, TheGeneralRequestAnswersARedirectUnlessAskedToFollow) {
  auto answered = http().send(request("/redirect/1"));
  ASSERT_TRUE(answered.has_value()) << answered.error().message;
  EXPECT_EQ((*answered)->status(), 302u);
  EXPECT_EQ((*answered)->reason_phrase(), "Found");
  EXPECT_EQ((*answered)->header("location"), "/redirect/0");
  answered->reset();
  EXPECT_EQ(server_.connections(), 1);
  auto r = request("/redirect/2");
  r.follow_redirects = true;
  auto followed = http().send(r);
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  EXPECT_EQ((*followed)->status(), 200u);
  EXPECT_EQ(read_all(**followed).value_or("?"), "final");
}

TEST_F(HttpContractTest, TheGeneralRequestReadsABodyWithinTheReadLimit) {
  auto response = http().send(request("/body/300000"));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ((*response)->content_length(), 300'000u);
  EXPECT_EQ(read_all(**response).value_or("?"), pattern(300'000));
}

// A peer that sends nothing more is left by the cancel token, the stop token (the
// process's ending) or the deadline, not by the request's own minute: before its
// headers (the request fails) or in its body (the read fails). A download's GET ends
// at its stop token as the general request does.
TEST_F(HttpContractTest, AStalledTransferEndsByItsCancelTokenStopTokenOrDeadline) {
  enum class Ender { cancel, stop, deadline };
  struct Case {
    const char* path;
    Ender ender;
    bool download = false;
  };
  const Case cases[] = {{"/silent", Ender::cancel},   {"/silent", Ender::stop},      {"/silent", Ender::deadline},
                        {"/stall", Ender::cancel},    {"/stall", Ender::stop},       {"/stall", Ender::deadline},
                        {"/silent", Ender::stop, true}, {"/stall", Ender::stop, true}};
  for (const Case& c : cases) {
    const char* names[] = {" cancel", " stop", " deadline"};
    SCOPED_TRACE(std::string(c.path) + names[static_cast<int>(c.ender)] + (c.download ? " download" : ""));
    const bool in_body = std::string_view(c.path) == "/stall";
    LoopbackServer server;
    platform::HttpRequest r = request("/");
    r.url = server.url(c.path);
    auto cancel = std::make_shared<platform::HttpCancel>();
    std::stop_source ending;
    r.cancel = cancel;
    r.stop = ending.get_token();
    const auto started = std::chrono::steady_clock::now();
    // Time enough for the headers of a stalled body to come.
    if (c.ender == Ender::deadline) r.deadline = started + (in_body ? 2s : 300ms);
    // Raised while the transfer waits (raised earlier, it would end it as well).
    std::jthread raiser;
    auto raise_soon = [&] {
      if (c.ender != Ender::deadline)
        raiser = std::jthread([&c, cancel, &ending] {
          std::this_thread::sleep_for(300ms);
          if (c.ender == Ender::cancel) cancel->cancel();
          else ending.request_stop();
        });
    };
    if (!in_body) raise_soon();
    auto response = c.download ? http().get({.url = r.url, .user_agent = r.user_agent, .stop = r.stop}) : http().send(r);
    Result<std::string> body = std::unexpected(Error{});
    if (response) {
      raise_soon();
      body = read_all(**response);
    }
    const Error& error = response ? body.error() : response.error();
    EXPECT_EQ(response.has_value(), in_body) << error.message;
    EXPECT_FALSE(body.has_value());
    expect_failure(error, c.ender == Ender::deadline ? "network_timeout" : "cancelled", r);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  }
}

TEST_F(HttpContractTest, TheGeneralRequestsFailuresCarryTheirClass) {
  const std::uint16_t closed = closed_loopback_port();
  auto refused = request("/");
  refused.url = "http://127.0.0.1:" + std::to_string(closed) + "/";
  auto answer = http().send(refused);
  ASSERT_FALSE(answer.has_value());
  expect_failure(answer.error(), "network_connect_failed", refused);

  // An https-only request to an http address is refused before it connects.
  auto plain = request("/echo");
  plain.https_only = true;
  answer = http().send(plain);
  ASSERT_FALSE(answer.has_value());
  expect_failure(answer.error(), "network_request_failed", plain);
  EXPECT_EQ(server_.connections(), 0);

  // A peer that answers a TLS handshake with plain text refuses TLS.
  PlainTextServer not_tls;
  auto secure = request("/");
  secure.url = "https://127.0.0.1:" + std::to_string(not_tls.port()) + "/";
  answer = http().send(secure);
  ASSERT_FALSE(answer.has_value());
  expect_failure(answer.error(), "network_connect_failed", secure);
  // No TLS server stands in the contract: the checks of a certificate the system does
  // not trust or that names another host are not met here.
  (void)proves("tls_certificate_checks");

  // A body cut before its Content-Length fails the read.
  const auto cut_request = request("/cut");
  auto cut = http().send(cut_request);
  ASSERT_TRUE(cut.has_value()) << cut.error().message;
  EXPECT_EQ((*cut)->content_length(), 1000u);
  auto body = read_all(**cut);
  ASSERT_FALSE(body.has_value());
  expect_failure(body.error(), "network_response_read_failed", cut_request);
}

}  // namespace
}  // namespace kova::contract
