// The command round trip as the page makes it, against a plain HTTP server doing
// nothing but answering: the built desktop (a process on a fresh simulated machine)
// answers `startup_recovery_status` through its loopback host, its checks and the
// application's command table; beside it a minimal Boost.Beast keep-alive server
// echoes the same requests. The same client sends the same bytes to both, in turns.
//
//   round_trip_bench <kova> [calls per client]
//
// Each client keeps one connection to each server; the servers take turns (of 10 calls
// for one client, a fortieth of the calls for eight), so that whatever the machine does
// meanwhile falls on both.
// Budgets: one client, 2,000 kept-alive calls: p50 and p99 within 1.2x the echo's;
// eight clients, 2,000 kept-alive calls each: p50 within 1.3x the echo's and at least
// 0.8x its throughput. The measurement runs seven times; each ratio is that of the
// median run. Exits 1 on a miss, 2 when it could not measure (the desktop did
// not start, a call failed or answered something else).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>
// (utility before Asio: its headers use std::exchange without including it)
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "support/child_end.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

[[noreturn]] void not_measured(const std::string& why) {
  std::exit(kova::bench::Verdicts{}.stop("round trip", why));
}

// --- the anchor: a keep-alive echo server in a process of its own, one thread, the
// serving model of Beast's asynchronous example (the host serves its connections the
// same way): read a request, answer its body back, read the next.

class EchoSession : public std::enable_shared_from_this<EchoSession> {
 public:
  explicit EchoSession(net::ip::tcp::socket socket) : socket_(std::move(socket)) {
    beast::error_code ec;
    socket_.set_option(net::ip::tcp::no_delay(true), ec);
  }
  void read() {
    request_ = {};
    http::async_read(socket_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->answer();
    });
  }

 private:
  void answer() {
    response_ = http::response<http::string_body>(http::status::ok, request_.version());
    response_.set(http::field::content_type, "application/json");
    response_.body() = request_.body();
    response_.keep_alive(request_.keep_alive());
    response_.prepare_payload();
    http::async_write(socket_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec && self->response_.keep_alive()) self->read();
    });
  }

  net::ip::tcp::socket socket_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

void accept_echo(net::ip::tcp::acceptor& acceptor) {
  acceptor.async_accept([&acceptor](beast::error_code ec, net::ip::tcp::socket socket) {
    if (!ec) std::make_shared<EchoSession>(std::move(socket))->read();
    accept_echo(acceptor);
  });
}

// Serves on `listener` until killed.
[[noreturn]] void run_echo(int listener) {
  net::io_context io(1);
  net::ip::tcp::acceptor acceptor(io, net::ip::tcp::v4(), listener);
  accept_echo(acceptor);
  io.run();
  std::_Exit(0);
}

struct Echo {
  pid_t pid = -1;
  std::uint16_t port = 0;
};

Echo start_echo() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    not_measured("the echo server cannot listen");
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) not_measured("the echo server cannot start");
  if (pid == 0) {
    // Ends with the benchmark, also when that stops early on a failed measurement.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) std::_Exit(0);
    run_echo(listener);
  }
  ::close(listener);
  return Echo{pid, ntohs(address.sin_port)};
}

// --- the desktop: the built executable on a machine of its own

struct Desktop {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::string token;
  std::filesystem::path root;
};

// One kept-alive connection that sends a request and reads its whole answer.
class Connection {
 public:
  explicit Connection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The status and body of the answer to `request`; nullopt when the connection failed.
  std::optional<std::pair<int, std::string>> ask(const std::string& request) {
    if (!connected_) return std::nullopt;
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return std::nullopt;
      sent += static_cast<std::size_t>(n);
    }
    for (;;) {
      if (const auto answer = take_answer()) return answer;
      char chunk[8192];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      held_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  std::optional<std::pair<int, std::string>> take_answer() {
    const std::size_t end = held_.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t at = held_.find("\r\n"); at < end; at = held_.find("\r\n", at + 2)) {
      const std::string_view line(held_.data() + at + 2, held_.find("\r\n", at + 2) - at - 2);
      constexpr std::string_view name = "content-length:";
      if (line.size() > name.size() &&
          std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) { return a == std::tolower(b); }))
        length = std::strtoul(std::string(line.substr(name.size())).c_str(), nullptr, 10);
    }
    if (held_.size() < end + 4 + length) return std::nullopt;
    const int status = std::atoi(held_.c_str() + 9);
    std::string body = held_.substr(end + 4, length);
    held_.erase(0, end + 4 + length);
    return std::make_pair(status, std::move(body));
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string held_;
};

std::string host_header(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// The desktop prints its launch address; the address opens the page once, and the page
// holds the token the calls carry.
Desktop start_desktop(const std::string& kova) {
  Desktop d;
  d.root = std::filesystem::temp_directory_path() /
           ("kova-round-trip-" + std::to_string(::getpid()));
  std::filesystem::remove_all(d.root);
  std::filesystem::create_directories(d.root);
  const std::string err = (d.root / "desktop.err").string();
  setenv("KOVA_SIM_ROOT", (d.root / "machine").c_str(), 1);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (err_fd < 0 || null_fd < 0) not_measured("cannot open the desktop's output files");
  const pid_t parent = ::getpid();
  d.pid = ::fork();
  if (d.pid < 0) not_measured("cannot start " + kova);
  if (d.pid == 0) {
    // Told to quit (its safe exit) when the benchmark ends, also when that stops early
    // on a failed measurement.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) std::_Exit(0);
    ::dup2(null_fd, 1);
    ::dup2(err_fd, 2);
    char* argv[] = {const_cast<char*>(kova.c_str()), nullptr};
    ::execv(kova.c_str(), argv);
    std::_Exit(127);
  }
  ::close(err_fd);
  ::close(null_fd);

  std::string launch;
  for (int wait = 0; wait < 600 && launch.empty(); ++wait) {
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    const std::string seen = text.str();
    const std::size_t at = seen.find("kova: http://127.0.0.1:");
    if (at != std::string::npos && seen.find('\n', at) != std::string::npos)
      launch = seen.substr(at + 6, seen.find('\n', at) - at - 6);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (launch.empty()) not_measured("the desktop printed no address");
  d.port = static_cast<std::uint16_t>(std::atoi(launch.c_str() + launch.find(':', 7) + 1));
  const std::string query = launch.substr(launch.find('/', 7));
  Connection page(d.port);
  const auto opened = page.ask("GET " + query + " HTTP/1.1\r\nHost: " + host_header(d.port) +
                               "\r\nSec-Fetch-Site: none\r\n\r\n");
  const std::string meta = "<meta name=\"kova-token\" content=\"";
  const std::size_t at = opened ? opened->second.find(meta) : std::string::npos;
  if (!opened || opened->first != 200 || at == std::string::npos) not_measured("the launch address opened no page");
  const std::size_t from = at + meta.size();
  d.token = opened->second.substr(from, opened->second.find('"', from) - from);
  return d;
}

void stop_desktop(const Desktop& d) {
  kova::testing::end_child(d.pid, SIGTERM, std::chrono::seconds(5));
  std::error_code ec;
  std::filesystem::remove_all(d.root, ec);
}

// --- the measurement

// A call as the page's bridge sends it: same-origin POST with the token header.
std::string call_bytes(std::uint16_t port, const std::string& token) {
  return "POST /__bridge/invoke/startup_recovery_status HTTP/1.1\r\nHost: " + host_header(port) +
         "\r\nOrigin: http://" + host_header(port) + "\r\nSec-Fetch-Site: same-origin\r\nX-Kova-Token: " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
}

struct Target {
  const char* name;
  std::uint16_t port;
  std::string request;
  // What a right answer's body is.
  bool (*answered)(const std::string& body);
};

bool recovery_status(const std::string& body) { return body == "0" || body == "1" || body == "2"; }
bool echoed(const std::string& body) { return body == "{}"; }

struct Phase {
  std::vector<double> micros;
  double seconds = 0;
  bool failed = false;
};

using Connections = std::vector<std::unique_ptr<Connection>>;

Connections connect(const Target& target, int clients) {
  Connections connections;
  for (int c = 0; c < clients; ++c) connections.push_back(std::make_unique<Connection>(target.port));
  return connections;
}

// `calls` on each of `connections` at once; every latency and the phase's wall time.
void run_phase(const Target& target, Connections& connections, int calls, Phase& into) {
  const int clients = static_cast<int>(connections.size());
  std::vector<std::vector<double>> each(static_cast<std::size_t>(clients));
  std::atomic<bool> failed = false;
  std::atomic<int> waiting = clients;
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto& mine = each[static_cast<std::size_t>(c)];
      mine.reserve(static_cast<std::size_t>(calls));
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      for (int i = 0; i < calls && !failed; ++i) {
        const auto start = Clock::now();
        const auto answer = connections[static_cast<std::size_t>(c)]->ask(target.request);
        const auto end = Clock::now();
        if (!answer || answer->first != 200 || !target.answered(answer->second)) {
          std::fprintf(stderr, "%s: call %d answered %s\n", target.name, i,
                       answer ? (std::to_string(answer->first) + " " + answer->second).c_str() : "nothing");
          failed = true;
          return;
        }
        mine.push_back(std::chrono::duration<double, std::micro>(end - start).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  into.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  into.failed = into.failed || failed;
  for (auto& m : each) into.micros.insert(into.micros.end(), m.begin(), m.end());
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Figures {
  double p50 = 0, p99 = 0, per_second = 0;
};

// Both targets in turns of `calls / rounds` calls per client, so that whatever the
// machine does meanwhile falls on both.
std::pair<Figures, Figures> measure(const Target& ours, const Target& anchor, int clients, int calls) {
  // A single client's turns are short, so that each side meets the machine's passing
  // states (which core each end runs on, a neighbour's burst) about as often as the
  // other: with a fortieth of the calls a turn, one turn that met such a state moved a
  // run's p99 by half. Eight clients' turns are long enough that starting their threads
  // does not weigh on the throughput.
  const int kRounds = clients == 1 ? 200 : 40;
  Phase a, b;
  // Each client keeps its connection to each server for the whole run.
  Connections to_ours = connect(ours, clients), to_anchor = connect(anchor, clients);
  // A first turn each to warm connections, caches and pools; not counted.
  Phase warm;
  run_phase(ours, to_ours, 200, warm);
  run_phase(anchor, to_anchor, 200, warm);
  if (warm.failed) not_measured("a warm-up call failed");
  for (int round = 0; round < kRounds; ++round) {
    const int share = calls / kRounds;
    if (round % 2 == 0) {
      run_phase(ours, to_ours, share, a);
      run_phase(anchor, to_anchor, share, b);
    } else {
      run_phase(anchor, to_anchor, share, b);
      run_phase(ours, to_ours, share, a);
    }
    if (a.failed || b.failed) not_measured("a call failed");
  }
  const auto figures = [](const Phase& p) {
    return Figures{percentile(p.micros, 0.5), percentile(p.micros, 0.99),
                   static_cast<double>(p.micros.size()) / p.seconds};
  };
  return {figures(a), figures(b)};
}

// One figure of ours beside the echo's from the same run, as their ratio.
struct Paired {
  double ours = 0, anchor = 0;
  double ratio() const { return ours / anchor; }
};
struct PairedFigures {
  Paired p50, p99, per_second;
};

// The whole measurement several times over, each figure judged by the run whose ratio
// is the median: one burst of the machine's other work inside a turn moves a pooled
// p99 by a third, while the same slowness of ours shows in every run.
constexpr int kRuns = 7;
PairedFigures repeated(const Target& ours, const Target& anchor, int clients, int calls) {
  std::vector<PairedFigures> runs;
  for (int run = 0; run < kRuns; ++run) {
    const auto [a, b] = measure(ours, anchor, clients, calls);
    runs.push_back({{a.p50, b.p50}, {a.p99, b.p99}, {a.per_second, b.per_second}});
  }
  const auto median = [&](Paired PairedFigures::*figure) {
    std::vector<Paired> all;
    for (const auto& r : runs) all.push_back(r.*figure);
    std::sort(all.begin(), all.end(), [](const Paired& x, const Paired& y) { return x.ratio() < y.ratio(); });
    return all[all.size() / 2];
  };
  return {median(&PairedFigures::p50), median(&PairedFigures::p99), median(&PairedFigures::per_second)};
}

// Ours over the echo's as a ratio, both figures named beside it.
std::string anchor_text(const Paired& figures, const char* unit) {
  return "echo server " + kova::bench::figure_text(figures.anchor, unit) + "; ours " +
         kova::bench::figure_text(figures.ours, unit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) not_measured("usage: round_trip_bench <kova> [calls per client]");
  const int calls = argc > 2 ? std::max(100, std::atoi(argv[2])) : 2000;
  ::signal(SIGPIPE, SIG_IGN);
  const Echo echo = start_echo();
  const Desktop desktop = start_desktop(argv[1]);
  const Target ours{"desktop", desktop.port, call_bytes(desktop.port, desktop.token), recovery_status};
  const Target anchor{"echo", echo.port, call_bytes(echo.port, desktop.token), echoed};

  kova::bench::Verdicts verdicts;
  const auto one = repeated(ours, anchor, 1, calls);
  std::printf("startup_recovery_status, one client, %d kept-alive calls, median of %d runs:\n", calls, kRuns);
  verdicts.ratio_at_most("  p50", one.p50.ours, one.p50.anchor, anchor_text(one.p50, "us"), 1.2);
  verdicts.ratio_at_most("  p99", one.p99.ours, one.p99.anchor, anchor_text(one.p99, "us"), 1.2);
  const auto eight = repeated(ours, anchor, 8, calls);
  std::printf("startup_recovery_status, eight clients, %d kept-alive calls each, median of %d runs:\n", calls, kRuns);
  verdicts.ratio_at_most("  p50", eight.p50.ours, eight.p50.anchor, anchor_text(eight.p50, "us"), 1.3);
  verdicts.at_least("  throughput", eight.per_second.ratio(), "x", anchor_text(eight.per_second, "calls/s"), 0.8);

  stop_desktop(desktop);
  kova::testing::end_child(echo.pid, SIGKILL, std::chrono::seconds(5));
  return verdicts.exit_code();
}
