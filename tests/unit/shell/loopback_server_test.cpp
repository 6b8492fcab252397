// The host's HTTP server as a local program that misbehaves would meet it: raw
// bytes over loopback sockets, slow and silent connections, bodies of every transfer
// form, and routes that answer late.
#include "platform/shell/loopback_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kova::platform::shell {
namespace {

using namespace std::chrono_literals;

// One loopback connection written and read byte for byte.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // False once the server closed its side (a write then fails).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads until `done` holds for what came, the server closes, or `bound` passes.
  template <class Done>
  std::string read_until(Done done, std::chrono::milliseconds bound = 5s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done(received_) && !closed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }
  std::string read_to_close(std::chrono::milliseconds bound = 5s) {
    return read_until([](const std::string&) { return false; }, bound);
  }
  // One whole response with a Content-Length body.
  std::string read_response() {
    return read_until([](const std::string& r) {
      const std::size_t end = r.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      const std::size_t at = r.find("Content-Length: ");
      const std::size_t length = at == std::string::npos ? 0 : std::strtoul(r.c_str() + at + 16, nullptr, 10);
      return r.size() >= end + 4 + length;
    });
  }
  void forget_received() { received_.clear(); }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// Far more than the socket buffers of both ends hold: the server has to finish writing
// it after the page has read some. No byte repeats at a short distance, so a piece sent
// twice or left out shows.
std::string large_body() {
  std::string body(24u << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + (i >> 8) * 13) & 0xff);
  return body;
}

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

std::string post(std::string_view path, std::string_view body, std::string_view extra_headers = "") {
  return std::string("POST ") + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + std::string(extra_headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

class LoopbackServerTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits) {
    ServerRoutes routes;
    // Every request the screen lets through here shows the token.
    routes.screen = [this](const HttpRequest& head, std::size_t* limit) -> Screening {
      ++screened_;
      if (head.path == "/refused") {
        HttpResponse refused;
        refused.status = 403;
        refused.set_content("no\n", "text/plain");
        return {refused};
      }
      if (head.path == "/small") *limit = 1000;
      return {std::nullopt, true};
    };
    routes.handle = [this](HttpRequest request, Responder responder) {
      if (request.path == "/events") {
        auto events = stream_.subscribe(std::nullopt, {});
        HttpResponse head;
        head.content_type = "text/event-stream";
        return responder.stream(std::move(head), events, [this, events] { stream_.unsubscribe(events); });
      }
      if (request.path == "/hold") {
        std::lock_guard lock(mutex_);
        held_.push_back(responder);
        changed_.notify_all();
        return;
      }
      HttpResponse r;
      if (request.path == "/names") {
        std::string names;
        for (const auto& [name, value] : request.headers) names += name + "=" + value + ";";
        r.set_content(names + " " + request.body, "text/plain");
        return responder.respond(std::move(r));
      }
      if (request.path == "/large") {
        r.set_header("X-Part", "large");
        r.set_content(large_body(), "application/octet-stream");
        return responder.respond(std::move(r));
      }
      r.set_content(request.method + " " + request.path + " " + std::to_string(request.body.size()), "text/plain");
      responder.respond(std::move(r));
    };
    server_ = std::make_unique<LoopbackServer>(std::move(routes), limits);
    auto port = server_->listen(0);
    ASSERT_TRUE(port) << port.error().message;
    port_ = *port;
    server_->start();
  }
  void TearDown() override {
    if (server_) server_->stop();
  }
  std::string ask(const std::string& request) {
    RawClient c(port_);
    c.send(request);
    return c.read_response();
  }
  bool wait_held(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return held_.size() >= n; });
  }

  EventStream stream_;
  std::atomic<int> screened_ = 0;
  std::unique_ptr<LoopbackServer> server_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Responder> held_;
};

TEST_F(LoopbackServerTest, ARequestHeadThatDoesNotArriveInTimeIsClosed) {
  ServerLimits limits;
  limits.head_deadline = 200ms;
  start(limits);
  RawClient silent(port_), trickling(port_), whole(port_);
  ASSERT_TRUE(trickling.send("GET / HTTP/1.1\r\nHo"));
  ASSERT_TRUE(whole.send("GET /whole HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(status_line(whole.read_response()), "HTTP/1.1 200 OK");
  // Closed without an answer, whether nothing came or part of a head.
  EXPECT_EQ(silent.read_to_close(), "");
  EXPECT_TRUE(silent.closed());
  EXPECT_EQ(trickling.read_to_close(), "");
  EXPECT_TRUE(trickling.closed());
  // A kept-alive connection has the same deadline for its next head, from its first byte.
  ASSERT_TRUE(whole.send("GET /again HTTP/1.1\r\nHo"));
  whole.forget_received();
  EXPECT_EQ(whole.read_to_close(), "");
  EXPECT_TRUE(whole.closed());
}

TEST_F(LoopbackServerTest, IdleConnectionsAndEventStreamsHoldNoWorker) {
  ServerLimits limits;
  limits.workers = 1;
  start(limits);
  std::vector<std::unique_ptr<RawClient>> idle, streams;
  for (int i = 0; i < 50; ++i) idle.push_back(std::make_unique<RawClient>(port_));
  for (int i = 0; i < 8; ++i) {
    streams.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(streams.back()->send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(status_line(streams.back()->read_until(
                  [](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; })),
              "HTTP/1.1 200 OK");
  }
  // A route that answers later holds no worker either.
  RawClient waiting(port_);
  ASSERT_TRUE(waiting.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(wait_held(1));
  EXPECT_EQ(status_line(ask("GET /now HTTP/1.1\r\nHost: x\r\n\r\n")), "HTTP/1.1 200 OK");

  stream_.publish("tick", "1");
  for (auto& s : streams)
    EXPECT_NE(s->read_until([](const std::string& r) { return r.find("\"tick\"") != std::string::npos; })
                  .find("data: {\"event\":\"tick\",\"payload\":1}"),
              std::string::npos);
  held_[0].respond(HttpResponse{.status = 202});
  EXPECT_EQ(status_line(waiting.read_response()), "HTTP/1.1 202 Accepted");
}

TEST_F(LoopbackServerTest, BodiesOfEveryTransferFormKeepTheirLimits) {
  start(ServerLimits{.max_head_bytes = 2048, .max_body_bytes = 64u << 10});
  auto chunked = [](std::string_view path, std::size_t chunks, std::size_t chunk_size) {
    std::string r = "POST " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", chunk_size);
    for (std::size_t i = 0; i < chunks; ++i) r += std::string(size) + "\r\n" + std::string(chunk_size, 'b') + "\r\n";
    return r + "0\r\n\r\n";
  };
  struct Case {
    const char* what;
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {"a body within the limit", post("/echo", std::string(60u << 10, 'a')), "HTTP/1.1 200 OK"},
      {"a Content-Length over it", post("/echo", std::string((64u << 10) + 1, 'a')),
       "HTTP/1.1 413 Payload Too Large"},
      {"a chunked body within it", chunked("/echo", 60, 1024), "HTTP/1.1 200 OK"},
      {"a chunked body that grows past it", chunked("/echo", 200, 1024), "HTTP/1.1 413 Payload Too Large"},
      {"a route's own lower limit", post("/small", std::string(1001, 'a')), "HTTP/1.1 413 Payload Too Large"},
      {"a chunked body past a route's limit", chunked("/small", 2, 600), "HTTP/1.1 413 Payload Too Large"},
      {"two equal lengths", post("/echo", "abc", "Content-Length: 3\r\n"), "HTTP/1.1 400 Bad Request"},
      {"two lengths that differ", post("/echo", "abc", "Content-Length: 4\r\n"), "HTTP/1.1 400 Bad Request"},
      {"a list of lengths",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3, 3\r\n\r\nabc", "HTTP/1.1 400 Bad Request"},
      {"a length before chunked",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked before a length",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"identity with a length",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 400 Bad Request"},
      {"a coding before chunked",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked named twice",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a coding folded onto a second line",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip,\r\n chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked in capitals", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK"},
      {"a head over its limit", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(4096, 'h') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"not HTTP at all", "HELLO THERE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"a target that does not decode", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      // Refused on its head: the body is never read, and the answer still arrives.
      {"a refused request with a large body", post("/refused", std::string(60u << 10, 'a')),
       "HTTP/1.1 403 Forbidden"},
  };
  for (const Case& c : cases) {
    RawClient client(port_);
    // The server may answer and close before the whole request is sent.
    client.send(c.request);
    const std::string response = client.read_response();
    EXPECT_EQ(status_line(response), c.status) << c.what;
    if (c.status != "HTTP/1.1 200 OK") {
      EXPECT_NE(response.find("Connection: close"), std::string::npos) << c.what;
      client.read_to_close();
      EXPECT_TRUE(client.closed()) << c.what << ": a refused stream cannot be trusted any further";
    }
  }
  EXPECT_NE(ask(chunked("/echo", 60, 1024)).find("POST /echo 61440"), std::string::npos);
  // A chunked body's trailer comes after the screen has passed the head: none of it
  // becomes a header of the request.
  const std::string trailed = ask(
      "POST /names HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n"
      "X-Kova-Token: late\r\n\r\n");
  EXPECT_NE(trailed.find("\r\n\r\nHost=x;Transfer-Encoding=chunked; abcde"), std::string::npos) << trailed;
}

TEST_F(LoopbackServerTest, AFoldedHeaderLineIsRefusedBeforeAnyoneReadsTheRequest) {
  start(ServerLimits{.max_head_bytes = 16u << 10});
  const std::string padding = "X-Pad: " + std::string(6000, 'p') + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {"Transfer-Encoding folded onto chunked",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a Host folded onto its value", "GET / HTTP/1.1\r\nHost:\r\n 127.0.0.1:1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"a token continued after a tab", "GET / HTTP/1.1\r\nHost: x\r\nX-Kova-Token: abc\r\n\tdef\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a line folded onto the request line", "GET / HTTP/1.1\r\n Host: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"a fold past the first read", "GET / HTTP/1.1\r\nHost: x\r\n" + padding + "X-Late: a\r\n b\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"blanks inside a value", "GET / HTTP/1.1\r\nHost: x\r\nX-Words: a b\tc\r\n\r\n", "HTTP/1.1 200 OK"},
      {"a long head without a fold", "GET / HTTP/1.1\r\nHost: x\r\n" + padding + padding + "\r\n", "HTTP/1.1 200 OK"},
      {"body lines that start with blanks", post("/echo", " abc\r\n\tdef\r\n"), "HTTP/1.1 200 OK"},
  };
  for (const Case& c : cases) {
    const int screened = screened_;
    RawClient client(port_);
    client.send(c.request);
    const std::string response = client.read_response();
    EXPECT_EQ(status_line(response), c.status) << c.what;
    if (c.status == "HTTP/1.1 200 OK") continue;
    EXPECT_EQ(screened_, screened) << c.what << ": nobody read the request";
    EXPECT_NE(response.find("Connection: close"), std::string::npos) << c.what;
    client.read_to_close();
    EXPECT_TRUE(client.closed()) << c.what;
  }
  // The next request of a kept-alive connection is looked at the same way.
  RawClient kept(port_);
  ASSERT_TRUE(kept.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\nGET /second HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n 2\r\n\r\n"));
  const std::string both = kept.read_to_close();
  EXPECT_EQ(status_line(both), "HTTP/1.1 200 OK");
  EXPECT_NE(both.find("GET /first 0HTTP/1.1 400 Bad Request"), std::string::npos) << both;
}

TEST_F(LoopbackServerTest, KeepAliveServesOneRequestAfterAnotherAndHeadSendsNoBody) {
  start(ServerLimits{});
  RawClient c(port_);
  ASSERT_TRUE(c.send(post("/first", "12345")));
  EXPECT_NE(c.read_response().find("\r\n\r\nPOST /first 5"), std::string::npos);
  c.forget_received();
  ASSERT_TRUE(c.send("HEAD /second%20part?x=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string head = c.read_until([](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; });
  EXPECT_NE(head.find("Content-Length: 19"), std::string::npos) << head;  // "HEAD /second part 0"
  c.forget_received();
  ASSERT_TRUE(c.send("GET /third HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  const std::string last = c.read_to_close();
  EXPECT_EQ(last.substr(last.find("\r\n\r\n") + 4), "GET /third 0") << "no body of the HEAD answer came before";
  EXPECT_TRUE(c.closed());
}

TEST_F(LoopbackServerTest, AnAnswerLargerThanTheSocketTakesArrivesWholeAndTheConnectionGoesOn) {
  start(ServerLimits{});
  RawClient c(port_);
  ASSERT_TRUE(c.send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string whole = c.read_response();
  const std::size_t end = whole.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  const std::string head = whole.substr(0, end + 2);
  EXPECT_EQ(status_line(head), "HTTP/1.1 200 OK");
  EXPECT_NE(head.find("\r\nContent-Type: application/octet-stream\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Part: large\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(large_body().size()) + "\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Connection"), std::string::npos) << "a kept-alive answer says nothing of the connection";
  EXPECT_TRUE(whole.substr(end + 4) == large_body()) << "the body arrived changed (" << whole.size() - end - 4 << " bytes)";
  c.forget_received();
  ASSERT_TRUE(c.send(post("/after", "1")));
  EXPECT_NE(c.read_response().find("\r\n\r\nPOST /after 1"), std::string::npos);
}

TEST_F(LoopbackServerTest, AtTheConnectionCapTheLongestSilentConnectionMakesRoom) {
  start(ServerLimits{.max_connections = 8});
  RawClient streaming(port_);
  ASSERT_TRUE(streaming.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n"));
  streaming.read_until([](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; });
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 7; ++i) silent.push_back(std::make_unique<RawClient>(port_));
  EXPECT_EQ(status_line(ask("GET /room HTTP/1.1\r\nHost: x\r\n\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(silent[0]->read_to_close(), "");
  EXPECT_TRUE(silent[0]->closed()) << "the oldest silent connection went";
  stream_.publish("still", "1");
  EXPECT_NE(streaming.read_until([](const std::string& r) { return r.find("still") != std::string::npos; })
                .find("still"),
            std::string::npos)
      << "an event stream is never what makes room";
}

// A local program opens connection after connection that never show the token and
// holds each one after its refusal; the page's calls meanwhile, each on a connection
// of its own, are every one answered.
TEST_F(LoopbackServerTest, AFloodOfRefusedConnectionsNeverCutsThePageOff) {
  start(ServerLimits{.max_connections = 16});
  std::atomic<bool> page_done = false;
  std::atomic<int> refusals_read = 0;
  std::vector<std::thread> flood;
  for (int t = 0; t < 6; ++t) {
    flood.emplace_back([&] {
      std::vector<std::unique_ptr<RawClient>> held;
      for (int round = 0; round < 5000 && !page_done; ++round) {
        auto c = std::make_unique<RawClient>(port_);
        if (c->send("GET /refused HTTP/1.1\r\nHost: x\r\n\r\n") &&
            c->read_until([](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; })
                .starts_with("HTTP/1.1 403"))
          ++refusals_read;
        // Each thread holds its last few refused connections open.
        held.push_back(std::move(c));
        if (held.size() > 4) held.erase(held.begin());
      }
    });
  }
  int answered = 0;
  for (int call = 0; call < 40; ++call) {
    // The flood is on before each call.
    const int before = refusals_read.load();
    for (int spin = 0; spin < 100000 && refusals_read.load() < before + 12; ++spin) std::this_thread::yield();
    answered += status_line(ask("GET /page HTTP/1.1\r\nHost: x\r\n\r\n")) == "HTTP/1.1 200 OK";
  }
  page_done = true;
  for (auto& t : flood) t.join();
  EXPECT_EQ(answered, 40) << refusals_read.load() << " refusals read by the flood";
}

TEST_F(LoopbackServerTest, AConnectionThatShowedTheTokenIsNeverPushedOutByOneThatDidNot) {
  start(ServerLimits{.max_connections = 4});
  std::vector<std::unique_ptr<RawClient>> page;
  for (int i = 0; i < 4; ++i) {
    page.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(page.back()->send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(status_line(page.back()->read_response()), "HTTP/1.1 200 OK");
    page.back()->forget_received();
  }
  // The cap is full of the page's kept-alive connections: a newcomer gets no room.
  RawClient newcomer(port_);
  newcomer.send("GET /refused HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(newcomer.read_to_close(), "");
  EXPECT_TRUE(newcomer.closed());
  for (std::size_t i = 0; i < page.size(); ++i) {
    ASSERT_TRUE(page[i]->send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
    EXPECT_EQ(status_line(page[i]->read_response()), "HTTP/1.1 200 OK") << "the page's connection " << i;
  }
}

TEST_F(LoopbackServerTest, StopDeliversAnswersAlreadyGivenAndDropsLaterOnes) {
  start(ServerLimits{});
  RawClient answered(port_), late(port_), idle(port_);
  ASSERT_TRUE(answered.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(wait_held(1));
  ASSERT_TRUE(late.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(wait_held(2));
  held_[0].respond(HttpResponse{.status = 200, .body = "last words"});
  server_->stop();
  EXPECT_NE(answered.read_response().find("last words"), std::string::npos);
  // An answer after the stop goes nowhere and harms nothing.
  held_[1].respond(HttpResponse{.status = 200, .body = "too late"});
  EXPECT_EQ(late.read_to_close().find("too late"), std::string::npos);
  EXPECT_TRUE(idle.read_to_close().empty());
  EXPECT_TRUE(idle.closed());
}

}  // namespace
}  // namespace kova::platform::shell
