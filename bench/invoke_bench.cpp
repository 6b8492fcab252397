// The command bridge through the loopback host, as a page uses it: an HTTP client
// posts a command, the invoke handler answers it, the answer comes back.
//
//   invoke_bench [round_trips]
//
// Budgets: the round trip of a trivial synchronous command has a median under 1 ms;
// 1,000 calls from 8 concurrent clients are all answered, each exactly once and
// with its own answer; while 8 long asynchronous commands hold their blocking
// work, a short asynchronous command's median round trip stays within twice its
// figure on an idle pool; and with 500 idle connections, 24 clients that send a
// request head one byte every 2 s and 50 open event streams (events flowing), a
// command's round trip stays under 50 ms (p99). Exits 1 when a budget is missed.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "platform/posix/random.h"
#include "platform/posix/task_pool.h"
#include "platform/posix/threads.h"
#include "platform/shell/loopback_shell.h"

namespace {

using namespace kova::platform;
using namespace kova::platform::shell;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 8;
constexpr int kConcurrentCalls = 1000;

struct Running {
  std::unique_ptr<LoopbackShell> shell;
  std::unique_ptr<LoopbackApp> app;
  std::thread loop;
  LoopbackAddress address;
};

constexpr int kLongCommands = 8;

// Asynchronous commands on the application's dispatcher and blocking pool:
// "hold_async" blocks until released (a timer scan, a sleep baseline), "short_async"
// answers at once (a snapshot).
struct AsyncCommands {
  std::mutex mutex;
  std::condition_variable changed;
  int holding = 0;
  bool released = false;
  posix::PosixThreads threads;
  posix::ThreadTaskPool pool{threads};
  kova::app::Dispatcher dispatcher{
      {{"hold_async", kova::app::CommandMode::Async,
        [this](kova::app::CommandInputs&) -> kova::Result<kova::json::Value> {
          std::unique_lock lock(mutex);
          ++holding;
          changed.notify_all();
          changed.wait(lock, [this] { return released; });
          return kova::json::Value("held");
        }},
       {"short_async", kova::app::CommandMode::Async,
        [](kova::app::CommandInputs&) -> kova::Result<kova::json::Value> {
          return kova::json::Value("short");
        }}},
      pool};

  bool wait_holding(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// Handles "ping" (answers its arguments back) and counts each call by its id; other
// names go to the dispatcher.
struct Handler {
  std::vector<std::atomic<int>> handled = std::vector<std::atomic<int>>(kConcurrentCalls);
  AsyncCommands async;

  bool operator()(AppHandle& app, CommandCall& call) {
    if (call.name != "ping") return async.dispatcher.invoke_handler(app, call);
    const std::string& body = call.payload.data;
    if (const auto at = body.find("\"id\":"); at != std::string::npos) {
      const int id = std::atoi(body.c_str() + at + 5);
      if (id >= 0 && id < kConcurrentCalls) handled[id].fetch_add(1);
    }
    call.reply->resolve(body);
    return true;
  }
};

bool start(Random& random, Handler& handler, Running& running) {
  LoopbackOptions options;
  options.start_line = nullptr;
  running.shell = std::make_unique<LoopbackShell>(random, options);
  auto builder = running.shell->create_builder({"invoke_bench"});
  builder->set_invoke_handler(
      [&handler](AppHandle& app, CommandCall& call) { return handler(app, call); });
  AppConfig config;
  config.identifier = "bench.kova";
  config.windows = {WindowConfig{"main"}};
  auto built = builder->build(std::move(config));
  if (!built) {
    std::fprintf(stderr, "build failed: %s\n", built.error().message.c_str());
    return false;
  }
  running.app.reset(static_cast<LoopbackApp*>(built->release()));
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  running.loop = std::thread([&] {
    running.app->run([&](AppHandle&, RunEvent event) {
      if (event != RunEvent::Ready) return;
      std::lock_guard lock(mutex);
      ready = true;
      cv.notify_all();
    });
  });
  std::unique_lock lock(mutex);
  if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return ready; })) return false;
  running.address = *running.app->address();
  return true;
}

httplib::Client client_for(const LoopbackAddress& address) {
  httplib::Client c("127.0.0.1", address.port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  c.set_read_timeout(std::chrono::seconds(10));
  return c;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

bool round_trips(const LoopbackAddress& address, int calls) {
  auto c = client_for(address);
  const httplib::Headers headers{{"X-Kova-Token", address.token}};
  const std::string body = "{\"value\":[1,2,3]}";
  for (int i = 0; i < 200; ++i) c.Post("/__bridge/invoke/ping", headers, body, "application/json");
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto t0 = Clock::now();
    auto r = c.Post("/__bridge/invoke/ping", headers, body, "application/json");
    const auto t1 = Clock::now();
    if (!r || r->status != 200 || r->body != body) {
      std::fprintf(stderr, "round trip %d failed\n", i);
      return false;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  const double median = percentile(micros, 0.5);
  std::printf(
      "invoke round trip (%d calls on one kept-alive connection): median %.1f us, p90 %.1f us, "
      "p99 %.1f us, max %.1f us"
      " (budget: median < 1000 us)\n",
      calls, median, percentile(micros, 0.9), percentile(micros, 0.99), percentile(micros, 1.0));
  return median < 1000.0;
}

bool concurrent_calls(const LoopbackAddress& address, Handler& handler) {
  std::vector<std::atomic<int>> answered(kConcurrentCalls);
  std::atomic<int> wrong = 0;
  std::vector<std::thread> clients;
  const auto t0 = Clock::now();
  for (int k = 0; k < kClients; ++k) {
    clients.emplace_back([&, k] {
      auto c = client_for(address);
      const httplib::Headers headers{{"X-Kova-Token", address.token}};
      for (int id = k; id < kConcurrentCalls; id += kClients) {
        const std::string body = "{\"id\":" + std::to_string(id) + "}";
        auto r = c.Post("/__bridge/invoke/ping", headers, body, "application/json");
        if (!r || r->status != 200 || r->body != body) {
          wrong.fetch_add(1);
          continue;
        }
        answered[id].fetch_add(1);
      }
    });
  }
  for (auto& t : clients) t.join();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  int handled_once = 0, answered_once = 0;
  for (int id = 0; id < kConcurrentCalls; ++id) {
    handled_once += handler.handled[id].load() == 1;
    answered_once += answered[id].load() == 1;
  }
  std::printf(
      "%d concurrent calls from %d clients: %.1f ms (%.0f calls/s); handled exactly once %d, "
      "answered exactly"
      " once with their own answer %d, wrong answers %d\n",
      kConcurrentCalls, kClients, ms, kConcurrentCalls / (ms / 1000.0), handled_once, answered_once,
      wrong.load());
  return handled_once == kConcurrentCalls && answered_once == kConcurrentCalls && wrong.load() == 0;
}

// Median round trip of "short_async" over `calls` calls, in microseconds; negative
// when a call failed.
double short_command_median(const LoopbackAddress& address, int calls) {
  auto c = client_for(address);
  const httplib::Headers headers{{"X-Kova-Token", address.token}};
  std::vector<double> micros;
  for (int i = 0; i < calls; ++i) {
    const auto t0 = Clock::now();
    auto r = c.Post("/__bridge/invoke/short_async", headers, "{}", "application/json");
    const auto t1 = Clock::now();
    if (!r || r->status != 200 || r->body != "\"short\"") {
      std::fprintf(stderr, "short command %d failed\n", i);
      return -1;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return percentile(micros, 0.5);
}

bool short_beside_long(const LoopbackAddress& address, AsyncCommands& async, int calls) {
  (void)short_command_median(address, 200);  // warm the pool and the connections
  const double idle = short_command_median(address, calls);
  std::vector<std::thread> holders;
  for (int i = 0; i < kLongCommands; ++i)
    holders.emplace_back([&] {
      auto c = client_for(address);
      c.set_read_timeout(std::chrono::seconds(60));
      (void)c.Post("/__bridge/invoke/hold_async", {{"X-Kova-Token", address.token}}, "{}",
                   "application/json");
    });
  const bool all_holding = async.wait_holding(kLongCommands);
  const double loaded = all_holding ? short_command_median(address, calls) : -1;
  async.release();
  for (auto& t : holders) t.join();
  std::printf(
      "short async command (%d calls): median %.1f us on an idle pool, %.1f us while %d long "
      "commands run"
      " (budget: within 2x the idle figure)\n",
      calls, idle, loaded, kLongCommands);
  return all_holding && idle > 0 && loaded > 0 && loaded <= 2 * idle;
}

// Connections that hold the host's attention without asking anything of it: idle
// ones, ones that trickle a request head, and event streams that read what comes.
// Driven by one thread over poll(); a connection the host closes is opened again,
// so the numbers stay up for the whole run.
class HostileLoad {
 public:
  HostileLoad(const LoopbackAddress& address, int idle, int slow, int streams)
      : address_(address) {
    for (int i = 0; i < idle; ++i) open(Kind::Idle);
    for (int i = 0; i < slow; ++i) open(Kind::Slow);
    for (int i = 0; i < streams; ++i) open(Kind::Stream);
    thread_ = std::thread([this] { run(); });
  }
  ~HostileLoad() {
    stop_ = true;
    thread_.join();
    for (const auto& c : connections_) ::close(c.fd);
  }
  long reopened() const { return reopened_.load(); }
  long stream_bytes() const { return stream_bytes_.load(); }

 private:
  enum class Kind { Idle, Slow, Stream };
  struct Held {
    Kind kind;
    int fd;
    std::size_t sent = 0;
    Clock::time_point next_byte;
  };

  int connect_one() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(address_.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // A new connection of `kind`; an event stream sends its request at once.
  Held fresh(Kind kind, Clock::time_point now) const {
    Held h{kind, connect_one(), 0, now + std::chrono::seconds(2)};
    if (h.fd >= 0 && kind == Kind::Stream) {
      const std::string head = "GET /__bridge/events HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(address_.port) + "\r\nX-Kova-Token: " + address_.token + "\r\n\r\n";
      (void)::send(h.fd, head.data(), head.size(), MSG_NOSIGNAL);
    }
    return h;
  }

  void open(Kind kind) {
    const Held h = fresh(kind, Clock::now());
    if (h.fd >= 0) connections_.push_back(h);
  }

  void run() {
    const std::string slow_head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(64, 'p') + "\r\n\r\n";
    std::vector<pollfd> polled;
    char buffer[16384];
    while (!stop_) {
      polled.clear();
      for (const auto& c : connections_) polled.push_back({c.fd, POLLIN, 0});
      ::poll(polled.data(), polled.size(), 50);
      const auto now = Clock::now();
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        Held& c = connections_[i];
        if (c.fd < 0) {
          c = fresh(c.kind, now);
          continue;
        }
        bool closed = false;
        if (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n <= 0) closed = true;
          else if (c.kind == Kind::Stream) stream_bytes_ += n;
        }
        if (!closed && c.kind == Kind::Slow && now >= c.next_byte && c.sent < slow_head.size()) {
          closed = ::send(c.fd, slow_head.data() + c.sent, 1, MSG_NOSIGNAL) != 1;
          ++c.sent;
          c.next_byte = now + std::chrono::seconds(2);
        }
        if (closed) {
          ::close(c.fd);
          c = fresh(c.kind, now);
          ++reopened_;
        }
      }
    }
  }

  LoopbackAddress address_;
  std::vector<Held> connections_;
  std::atomic<bool> stop_ = false;
  std::atomic<long> reopened_ = 0;
  std::atomic<long> stream_bytes_ = 0;
  std::thread thread_;
};

bool under_load(Running& running, int calls) {
  HostileLoad load(running.address, 500, 24, 50);
  // Events keep the streams busy meanwhile.
  std::atomic<bool> emitting = true;
  std::thread emitter([&] {
    for (int i = 0; emitting; ++i) {
      (void)running.app->handle().emit("telemetry", "{\"n\":" + std::to_string(i) + "}");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Let the load build up: the slow clients' heads run out of time at 2 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const httplib::Headers headers{{"X-Kova-Token", running.address.token}};
  const std::string body = "{\"value\":[1,2,3]}";
  std::vector<double> micros;
  bool ok = true;
  for (int i = 0; i < calls; ++i) {
    // A fresh connection each time: a new page request waits for nobody either.
    auto c = client_for(running.address);
    const auto t0 = Clock::now();
    auto r = c.Post("/__bridge/invoke/ping", headers, body, "application/json");
    const auto t1 = Clock::now();
    if (!r || r->status != 200 || r->body != body) {
      ok = false;
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  emitting = false;
  emitter.join();
  if (!ok || micros.empty()) {
    std::fprintf(stderr, "a call under load failed\n");
    return false;
  }
  const double p99 = percentile(micros, 0.99);
  std::printf(
      "invoke under load (500 idle, 24 slow-header, 50 event streams; %zu calls, a new connection each;"
      " %ld connections closed by the host and reopened, %ld stream bytes read): median %.1f us,"
      " p99 %.1f us, max %.1f us (budget: p99 < 50000 us)\n",
      micros.size(), load.reopened(), load.stream_bytes(), percentile(micros, 0.5), p99, percentile(micros, 1.0));
  return p99 < 50000.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
  posix::SystemRandom random;
  Handler handler;
  Running running;
  if (!start(random, handler, running)) return 1;
  const bool fast = round_trips(running.address, calls);
  const bool exact = concurrent_calls(running.address, handler);
  const bool beside = short_beside_long(running.address, handler.async, std::min(calls, 2000));
  const bool loaded = under_load(running, 2000);
  const auto t0 = Clock::now();
  running.app->handle().exit(0);
  running.loop.join();
  std::printf("host stop after the run: %.1f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  return fast && exact && beside && loaded ? 0 : 1;
}
