#include "platform/sim/presentmon/sim_release_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstring>
#include <thread>

#include "platform/sim/presentmon/sim_vendor_package.h"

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
  std::string body = simulated_presentmon_package();
  if (c.body_delta < 0)
    body.resize(body.size() - std::min<std::size_t>(body.size(), static_cast<std::size_t>(-c.body_delta)));
  else
    body.append(static_cast<std::size_t>(c.body_delta), '\0');
  if (c.flip_byte && *c.flip_byte < body.size()) body[*c.flip_byte] = static_cast<char>(~body[*c.flip_byte]);
  return body;
}

// What goes out next from `offset`: the length of the next piece (0: the body is
// complete), or nullopt where the connection drops. A slow body pauses first.
std::optional<std::size_t> next_piece(const std::string& body, const SimReleaseServer& c, std::size_t offset) {
  const std::size_t end = c.drop_after ? std::min<std::size_t>(body.size(), *c.drop_after) : body.size();
  if (offset >= end) {
    if (end < body.size()) return std::nullopt;
    return std::size_t{0};
  }
  if (c.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
  return std::min(end - offset, c.piece_bytes > 0 ? c.piece_bytes : kPieceDefault);
}

void serve_package(const SimReleaseServer& c, httplib::Response& res) {
  auto body = std::make_shared<const std::string>(body_of(c));
  const std::string type = "application/octet-stream";
  if (c.content_length) {
    res.set_content_provider(body->size(), type, [body, c](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      const auto piece = next_piece(*body, c, offset);
      return piece && *piece > 0 && sink.is_writable() && sink.write(body->data() + offset, *piece);
    });
    return;
  }
  auto sent = std::make_shared<std::size_t>(0);
  res.set_chunked_content_provider(type, [body, c, sent](std::size_t, httplib::DataSink& sink) {
    const auto piece = next_piece(*body, c, *sent);
    if (!piece) return false;
    if (*piece == 0) {
      sink.done();
      return true;
    }
    const std::size_t at = *sent;
    *sent += *piece;
    return sink.is_writable() && sink.write(body->data() + at, *piece);
  });
}

}  // namespace

class SimHttpClient::Site {
 public:
  explicit Site(SimMachine& machine) : machine_(machine) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  }
  ~Site() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  Result<int> start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return fail("模拟发布站点无法监听回环地址");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return port_;
  }
  int port() const { return port_; }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    const SimReleaseServer c = conditions_of(machine_);
    const std::string release = std::string("/") + kSimReleaseHost + kSimReleasePath;
    std::uint32_t hop = 0;
    if (req.path.starts_with(kRedirectPrefix)) {
      hop = static_cast<std::uint32_t>(std::strtoul(req.path.c_str() + std::strlen(kRedirectPrefix), nullptr, 10));
      if (hop == 0 || hop > c.redirects) return not_found(res);
    } else if (req.path != release) {
      return not_found(res);
    }
    if (hop < c.redirects) {
      res.set_redirect(std::string(kRedirectPrefix) + std::to_string(hop + 1), 302);
      return;
    }
    if (c.status != 200) {
      res.status = static_cast<int>(c.status);
      res.set_content("release server error", "text/plain");
      return;
    }
    serve_package(c, res);
  }
  static void not_found(httplib::Response& res) {
    res.status = 404;
    res.set_content("Not Found", "text/plain");
  }

  SimMachine& machine_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

SimHttpClient::SimHttpClient(SimMachine& machine, HttpClient& real) : machine_(machine), real_(real) {}
SimHttpClient::~SimHttpClient() = default;

Result<int> SimHttpClient::site_port() {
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
  if (rest.starts_with(":")) {
    const auto slash = rest.find('/');
    rest = slash == std::string::npos ? "/" : rest.substr(slash);
  }
  // Only the release site is on this machine's network.
  if (host != kSimReleaseHost) return fail("Couldn't resolve host name: Could not resolve host: " + host);
  auto port = site_port();
  if (!port) return std::unexpected(port.error());
  HttpGet routed = request;
  routed.url = "http://127.0.0.1:" + std::to_string(*port) + "/" + host + rest;
  return real_.get(routed);
}

}  // namespace kova::platform::sim
