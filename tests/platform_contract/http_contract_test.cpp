// HTTP against a server on the loopback interface that each case starts: the answers
// a download meets (a body in pieces, an error status, redirects, a missing length,
// a cut or stalled body, a refused connection) and a dropped response ending the
// transfer. The server speaks plain HTTP: certificates are the system's to check.
// Boost.Asio's coroutine header uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include <atomic>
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
    } else if (path == "/agent") {
      const std::size_t at = request.find("User-Agent: ");
      const std::string agent =
          at == std::string::npos ? "" : request.substr(at + 12, request.find("\r\n", at) - at - 12);
      send(head("200 OK", "Content-Length: " + std::to_string(agent.size()) + "\r\n") + agent);
    }
    socket.shutdown(tcp::socket::shutdown_both, error);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::condition_variable stalled_;
  std::condition_variable changed_;
  bool endless_ended_ = false;
};

class HttpContractTest : public ContractTest {
 protected:
  platform::HttpClient& http() { return machine().outside_http(); }
  platform::HttpGet get(const std::string& path) {
    return platform::HttpGet{.url = server_.url(path), .user_agent = "kova-contract/1"};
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

}  // namespace
}  // namespace kova::contract
