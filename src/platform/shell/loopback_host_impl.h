#pragma once
// The loopback host's insides, shared by its bridge routes and its test-control
// routes. Not for use outside the host.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "json/value.h"
#include "platform/shell/http_checks.h"
#include "platform/shell/loopback_event_stream.h"
#include "platform/shell/loopback_host.h"
#include "platform/shell/loopback_reply.h"

namespace kova::platform::shell {

// cpp-httplib listens with a backlog of 5 (fixed when the library was built): a
// burst of connections (a page loading, several clients) would overflow it and wait
// a second for the SYN to be retried. Linux lets a listening socket be given a new
// backlog by calling listen() again.
class HostServer : public httplib::Server {
 public:
  bool widen_backlog(int backlog);
};

struct LoopbackHost::Impl {
  Impl(std::shared_ptr<ShellCore> core, std::string token, HostSettings settings);

  void add_routes();
  // Defined only in builds with the test-control surface; empty elsewhere.
  void add_test_routes();

  // Blocks until the back end takes calls; false once the host is closing.
  bool wait_open();

  void verify(const httplib::Request& request, httplib::Response& response, bool* refused) const;
  void serve_asset(const httplib::Request& request, httplib::Response& response) const;
  // false (and the refusal answered) when the access check refuses `operation`.
  bool authorized(std::string_view operation, httplib::Response& response) const;
  void serve_events(httplib::Response& response);
  void invoke(const httplib::Request& request, httplib::Response& response);
  void page_emit(const httplib::Request& request, httplib::Response& response);
  void window_op(const std::string& op, const httplib::Request& request,
                 httplib::Response& response);

  std::string origin_of(const httplib::Request& request) const;

  std::shared_ptr<ShellCore> core;
  HostSettings settings;
  HostIdentity identity;
  HostServer server;
  std::thread listener;
  std::shared_ptr<EventStream> stream = std::make_shared<EventStream>();
  PendingReplies pending;

  enum class Gate { Waiting, Open, Closed };
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  Gate gate = Gate::Waiting;

  // What pages sent to the back end, kept for the test-control surface only.
  std::mutex emitted_mutex;
  std::vector<std::pair<std::string, std::string>> emitted;

  bool started = false;
  bool stopped = false;
};

// --- helpers for route handlers

inline constexpr std::string_view kJson = "application/json";

void answer_value(httplib::Response& response, std::string json_text);
void answer_error(httplib::Response& response, int status, std::string_view message);
// A request body that must be a JSON object (an empty body reads as {}).
Result<json::Value> object_body(const httplib::Request& request);
std::string window_json(const WindowState& state);
// Waits (bounded) until the main thread has run everything posted before now, so
// an answer can reflect the operation it asked for. False when it could not.
bool settle(ShellCore& core, std::chrono::milliseconds bound = std::chrono::seconds(5));

}  // namespace kova::platform::shell
