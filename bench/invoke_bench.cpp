// The command bridge through the loopback host, as a page uses it: an HTTP client
// posts a command, the invoke handler answers it, the answer comes back.
//
//   invoke_bench [round_trips]
//
// Budgets: the round trip of a trivial synchronous command has a median under 1 ms;
// 1,000 calls from 8 concurrent clients are all answered, each exactly once and
// with its own answer; and while 8 long asynchronous commands hold their blocking
// work, a short asynchronous command's median round trip stays within twice its
// figure on an idle pool. Exits 1 when a budget is missed.
#include <httplib.h>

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
      "invoke round trip (%d calls, one loopback connection each: the host closes after every "
      "answer): median %.1f us, p90 %.1f us, p99 %.1f us, max %.1f us"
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
  const auto t0 = Clock::now();
  running.app->handle().exit(0);
  running.loop.join();
  std::printf("host stop after the run: %.1f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  return fast && exact && beside ? 0 : 1;
}
