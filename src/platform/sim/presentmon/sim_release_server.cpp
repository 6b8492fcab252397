/*
 * Gives the simulated machine two ways to do HTTP, both ending in the real curl client. get
 * rewrites a release site URL to a loopback port, where Site accepts connections and answers each
 * on its own thread through SiteConnection. The answer follows the release conditions held in the
 * machine's state, read afresh for each request, so a change applies from the next request on.
 * send instead keeps the URL and looks up a connection route for its host. The machine and the
 * real client are held by reference and must outlive SimHttpClient.
 */
#include "platform/sim/presentmon/sim_release_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sim/presentmon/sim_vendor_package.h"
#include "storage/url.h"

namespace kova::platform::sim {
namespace {

constexpr const char* kRedirectPrefix = "/download-redirect/";
constexpr std::size_t kPieceDefault = 64 * 1024;

SimReleaseServer conditions_of(SimMachine& machine) {
  return machine.with_state(MachineArea::network_adapters,
                            [](const MachineState& s) { return s.release_server; });
}

// The body the conditions make of the package.
std::string body_of(const SimReleaseServer& c) {
  // The changes apply in order: first the length, then the flipped byte, whose offset therefore
  // counts in the resized body. A delta of -10 cuts the last ten bytes, one larger than the
  // package leaves it empty, and a positive one appends zero bytes.
  std::string body = simulated_presentmon_package();
  if (c.body_delta < 0)
    // erase, not resize: a resize can grow, and GCC then warns of a fill beyond any object's size.
    body.erase(body.size() - std::min<std::size_t>(body.size(), 0 - static_cast<std::size_t>(c.body_delta)));
  else
    body.append(static_cast<std::size_t>(c.body_delta), '\0');
  // Inverting every bit guarantees a different byte, for example 0x0F becomes 0xF0. An offset past
  // the end changes nothing.
  if (c.flip_byte && *c.flip_byte < body.size()) body[*c.flip_byte] = static_cast<char>(~body[*c.flip_byte]);
  return body;
}

// What goes out next from `offset`: the length of the next piece (0: the body is
// complete), or nullopt where the connection drops. A slow body pauses first.
std::optional<std::size_t> next_piece(const std::string& body, const SimReleaseServer& c, std::size_t offset) {
  // With a body of 100 bytes, drop_after 40 and pieces of 30, the calls give 30, then 10, then
  // nullopt. A drop_after at or beyond the body's size has no effect, and the body ends normally
  // with 0.
  const std::size_t end = c.drop_after ? std::min<std::size_t>(body.size(), *c.drop_after) : body.size();
  if (offset >= end) {
    if (end < body.size()) return std::nullopt;
    return std::size_t{0};
  }
  if (c.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
  return std::min(end - offset, c.piece_bytes > 0 ? c.piece_bytes : kPieceDefault);
}

// The site's side of one connection: HTTP/1.1, one request, one answer, then the
// connection closes.
class SiteConnection {
 public:
  explicit SiteConnection(int fd) : fd_(fd) {}

  // The path of the request line once the request's head has arrived; nullopt for a
  // connection that closed first or sent no request line.
  std::optional<std::string> read_path() {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      // Bounds what a client can make this thread hold when it never ends its head. The check
      // precedes the read, so the head may pass the limit by up to one buffer.
      if (head.size() > kHeadLimit) return std::nullopt;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    // "GET /path HTTP/1.1"
    const auto first = head.find(' ');
    // If the first space is missing, npos is carried over, so the one test below covers both
    // spaces.
    const auto second = first == std::string::npos ? first : head.find(' ', first + 1);
    if (second == std::string::npos) return std::nullopt;
    std::string path = head.substr(first + 1, second - first - 1);
    // The query is cut off before matching: "/a?b=1" is answered as "/a".
    if (const auto query = path.find('?'); query != std::string::npos) path.resize(query);
    return path;
  }

  // Every field in `fields` must end with its own CRLF, since the Connection line and the blank
  // line that closes the head follow directly.
  bool send_head(std::uint32_t status, const std::string& fields) {
    return send("HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n" + fields +
                "Connection: close\r\n\r\n");
  }
  bool send_text(std::uint32_t status, std::string_view text) {
    return send_head(status, "Content-Type: text/plain\r\nContent-Length: " +
                                 std::to_string(text.size()) + "\r\n") &&
           send(text);
  }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // The kernel may take fewer bytes than offered, so the loop goes on with the rest.
      // MSG_NOSIGNAL turns a client that has hung up into a failed send; otherwise SIGPIPE could
      // end the whole process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  static constexpr std::size_t kHeadLimit = 64 * 1024;
  static const char* reason(std::uint32_t status) {
    switch (status) {
      case 200:
        return "OK";
      case 302:
        return "Found";
      case 404:
        return "Not Found";
      default:
        return "Status";
    }
  }
  int fd_;
};

// The package as the conditions serve it: with a Content-Length or in chunks, in
// pieces, the connection dropping where they say.
void serve_package(const SimReleaseServer& c, SiteConnection& out) {
  const std::string body = body_of(c);
  const std::string type = "Content-Type: application/octet-stream\r\n";
  const bool chunked = !c.content_length;
  if (!out.send_head(200,
                     type + (chunked ? std::string("Transfer-Encoding: chunked\r\n")
                                     : "Content-Length: " + std::to_string(body.size()) + "\r\n")))
    return;
  std::size_t sent = 0;
  for (;;) {
    const auto piece = next_piece(body, c, sent);
    // Returning here also skips the closing zero chunk, which is how a client of a chunked body
    // can tell that it was cut off.
    if (!piece) return;  // the connection drops mid-body
    // Zero has to be caught before the chunk is written, because a chunk of size zero is what ends
    // a chunked body.
    if (*piece == 0) {
      if (chunked) out.send("0\r\n\r\n");
      return;
    }
    const std::string_view bytes(body.data() + sent, *piece);
    char size_line[32];
    // Chunk sizes are hexadecimal: a piece of 65536 bytes is announced as "10000".
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", *piece);
    const bool written =
        chunked ? out.send(size_line) && out.send(bytes) && out.send("\r\n") : out.send(bytes);
    if (!written) return;
    sent += *piece;
  }
}

}  // namespace

// The release site: a listening socket on the loopback interface, each connection
// answered on a thread of its own (a slow body holds up no other request).
class SimHttpClient::Site {
 public:
  explicit Site(SimMachine& machine) : machine_(machine) {}
  ~Site() {
    // The shutdown wakes the accept call so the thread can be joined. The descriptor is closed
    // only after the join; closed earlier, its number could be reused while accept_loop still uses
    // it.
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    std::vector<std::unique_ptr<Connection>> open;
    {
      std::lock_guard lock(mutex_);
      // Wakes connection threads blocked in recv or send. Answered ones have fd -1 and are
      // skipped, since their old number may already belong to something else.
      for (auto& c : connections_)
        if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
      open.swap(connections_);
    }
    // Joined without the mutex, because each connection thread takes it to close its socket;
    // joining under the lock would deadlock.
    for (auto& c : open) c->thread.join();
  }
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  Result<int> start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the system choose a free port, which getsockname then reads back. On
    // failure the destructor closes whatever was opened.
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return fail("模拟发布站点无法监听回环地址");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { accept_loop(); });
    return port_;
  }
  int port() const { return port_; }

 private:
  // `fd` and `done` change under the mutex: the socket is closed (-1) once answered.
  struct Connection {
    int fd = -1;
    bool done = false;
    std::thread thread;
  };

  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listener was shut down
      }
      std::lock_guard lock(mutex_);
      // Finished threads are collected when the next connection arrives. The join under the mutex
      // cannot deadlock: `done` is set while holding that mutex, as the thread's last step.
      std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) {
        if (!c->done) return false;
        c->thread.join();
        return true;
      });
      // The list holds pointers, so a Connection keeps its address when the vector grows and the
      // thread's captured pointer stays valid.
      auto& c = connections_.emplace_back(std::make_unique<Connection>());
      c->fd = fd;
      c->thread = std::thread([this, connection = c.get()] {
        SiteConnection site(connection->fd);
        if (auto path = site.read_path()) answer(*path, site);
        std::lock_guard lock(mutex_);
        ::shutdown(connection->fd, SHUT_RDWR);
        ::close(connection->fd);
        connection->fd = -1;
        connection->done = true;
      });
    }
  }

  void answer(const std::string& path, SiteConnection& out) {
    const SimReleaseServer c = conditions_of(machine_);
    const std::string release = std::string("/") + kSimReleaseHost + kSimReleasePath;
    std::uint32_t hop = 0;
    if (path.starts_with(kRedirectPrefix)) {
      // The hop number is the state of the redirect chain. With two redirects, the release path
      // leads to hop 1, hop 1 to hop 2, and hop 2 gets the final answer; hop 0 or 3 is not found.
      hop = static_cast<std::uint32_t>(
          std::strtoul(path.c_str() + std::strlen(kRedirectPrefix), nullptr, 10));
      if (hop == 0 || hop > c.redirects) return not_found(out);
    } else if (path != release) {
      return not_found(out);
    }
    if (hop < c.redirects) {
      out.send_head(302, "Location: " + std::string(kRedirectPrefix) + std::to_string(hop + 1) +
                             "\r\nContent-Length: 0\r\n");
      return;
    }
    // Checked once the chain is done, so an error status appears after the redirects and not in
    // place of them.
    if (c.status != 200) {
      out.send_text(c.status, "release server error");
      return;
    }
    serve_package(c, out);
  }
  static void not_found(SiteConnection& out) { out.send_text(404, "Not Found"); }

  SimMachine& machine_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

SimHttpClient::SimHttpClient(SimMachine& machine, posix::CurlHttpClient& real) : machine_(machine), real_(real) {}
// Defined here because Site is an incomplete type in the header, and unique_ptr needs the full
// type to delete it.
SimHttpClient::~SimHttpClient() = default;

Result<int> SimHttpClient::site_port() {
  // Held through the start, so two simultaneous first downloads share one server. A failed start
  // leaves site_ empty, and the next call tries again.
  std::lock_guard lock(mutex_);
  if (site_) return site_->port();
  auto site = std::make_unique<Site>(machine_);
  auto port = site->start();
  if (!port) return port;
  site_ = std::move(site);
  return *port;
}

Result<std::unique_ptr<HttpResponse>> SimHttpClient::get(const HttpGet& request) {
  const std::string& url = request.url;
  std::size_t at = 0;
  if (url.starts_with("https://")) at = 8;
  else if (url.starts_with("http://")) at = 7;
  else return fail("Unsupported protocol: " + url);
  const auto host_end = url.find_first_of(":/?#", at);
  const std::string host = url.substr(at, host_end == std::string::npos ? std::string::npos : host_end - at);
  std::string rest = host_end == std::string::npos ? "/" : url.substr(host_end);
  // The port in the URL is dropped, as the site listens on its own: ":8443/a" becomes "/a".
  if (rest.starts_with(":")) {
    const auto slash = rest.find('/');
    rest = slash == std::string::npos ? "/" : rest.substr(slash);
  }
  // Only the release site is on this machine's network.
  if (host != kSimReleaseHost) return fail("Couldn't resolve host name: Could not resolve host: " + host);
  auto port = site_port();
  if (!port) return std::unexpected(port.error());
  HttpGet routed = request;
  // The host becomes the first path segment, which is the form `answer` compares against. The link
  // to the loopback server is plain HTTP even when the request was https.
  routed.url = "http://127.0.0.1:" + std::to_string(*port) + "/" + host + rest;
  return real_.get(routed);
}

Result<std::unique_ptr<HttpResponse>> SimHttpClient::send(const HttpRequest& request) {
  const auto url = storage::parse_url(request.url);
  if (!url || url->host.empty()) return fail("URL rejected: Malformed input to a URL function", http_failure::kRequestFailed);
  // Without a port in the URL, "http" means 80 and any other scheme 443. The number must match the
  // one curl derives, or the connect_to entry below would not apply.
  const std::uint16_t port = url->port.value_or(url->scheme == "http" ? 80 : 443);
  auto route = machine_.with_state(MachineArea::network_adapters, [&](const MachineState& s) {
    std::optional<posix::CurlRouting> found;
    for (const SimHostRoute& r : s.network.hosts) {
      // The loop does not stop at a match, so the last route with this name wins.
      if (r.name != url->host) continue;
      posix::CurlRouting routing;
      routing.connect_to.push_back(url->host + ":" + std::to_string(port) + ":" + r.address);
      for (const std::string& root : s.network.trusted_roots) routing.trusted_roots_pem += root + "\n";
      found = std::move(routing);
    }
    return found;
  });
  // No route ends the request here, before the real client could try a lookup outside the
  // simulated network.
  if (!route)
    return fail("Couldn't resolve host name: Could not resolve host: " + url->host, http_failure::kConnectFailed);
  return real_.send_routed(request, *route);
}

}  // namespace kova::platform::sim
