#pragma once
// The loopback host's insides, shared by its bridge routes and its test-control
// routes. Not for use outside the host.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "platform/shell/http_checks.h"
#include "platform/shell/http_message.h"
#include "platform/shell/loopback_event_stream.h"
#include "platform/shell/loopback_host.h"
#include "platform/shell/loopback_reply.h"
#include "platform/shell/loopback_server.h"
#include "platform/shell/machine_file_answer.h"
#include "platform/shell/page_documents.h"

namespace kova::platform::shell {

inline constexpr std::string_view kJson = "application/json";
inline constexpr std::string_view kClosingText = "the application is closing";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request's way back to its page, with what every answer to a page carries
// (`headers` outlives every answer: the host's own list).
class PageAnswer {
 public:
  PageAnswer(Responder responder, const HeaderList& headers) : responder_(std::move(responder)), headers_(&headers) {}
  void send(HttpResponse response) const;
  // 200 with a JSON value (an empty text is null).
  void value(std::string json_text) const;
  // `status` with {"error": message}.
  void error(int status, std::string_view message) const;
  void stream(HttpResponse head, std::shared_ptr<EventStream::Subscription> events,
              std::function<void()> on_end) const;

 private:
  void add_headers(HttpResponse& response) const;
  Responder responder_;
  const HeaderList* headers_;
};

// The launch address's own token: it opens the page once, and a new one may replace
// it (a later start shows the page again). Read by the server's threads, renewed from
// the main thread.
class LaunchToken {
 public:
  explicit LaunchToken(std::string token) : token_(std::move(token)) {}
  bool empty() const;
  std::string token() const;
  bool matches(std::string_view candidate) const;
  // True once for the current token: the one time it opens the page.
  bool use(std::string_view candidate);
  void renew(std::string token);

 private:
  mutable std::mutex mutex_;
  std::string token_;
  bool used_ = false;
};

struct LoopbackHost::Impl {
  Impl(std::shared_ptr<ShellCore> core, std::string token, HostSettings settings);

  // A route: exact path, or every path below a prefix (what follows is `rest`).
  using RouteRun = std::function<void(HttpRequest& request, std::string_view rest, const PageAnswer& answer)>;
  struct Route {
    std::string_view method;
    std::string path;
    bool prefix = false;
    RouteRun run;
  };
  void add_route(std::string_view method, std::string path, bool prefix, RouteRun run);
  void add_routes();
  // Defined only in builds with the test-control surface; empty elsewhere.
  void add_test_routes();

  // The I/O thread's look at a request head: the gatekeeping, and the body limit.
  Screening screen(const HttpRequest& head, std::size_t* body_limit) const;
  Verdict verify(const HttpRequest& request) const;
  void handle(HttpRequest request, Responder responder);

  // Runs `work(true)` (on a worker) once the back end takes calls, at once when it
  // already does; `work(false)` once the host closes. Nothing waits meanwhile.
  void when_open(std::function<void(bool open)> work);

  // `with_token`: the request proved the token, so a page may carry it.
  void serve_asset(const HttpRequest& request, bool with_token, const PageAnswer& answer) const;
  // GET /__asset/<path>: a machine file the asset scope allows, whole or by Range.
  void serve_machine_file(const HttpRequest& request, std::string_view path, const PageAnswer& answer) const {
    answer.send(machine_file_response(settings.machine_files, core->asset_scope(), request, path));
  }
  // false (and the refusal answered) when the access check refuses `operation`.
  bool authorized(std::string_view operation, const PageAnswer& answer) const;
  void serve_events(const HttpRequest& request, const PageAnswer& answer);
  void invoke(HttpRequest& request, std::string name, const PageAnswer& answer);
  // Hands the call to the back end (which takes calls now).
  void call_command(HttpRequest& request, const std::string& name, const PageAnswer& answer);
  void page_emit(const HttpRequest& request, const PageAnswer& answer);
  void window_op(const std::string& op, const HttpRequest& request, const PageAnswer& answer);
  // The page's documents: what the window is, and whether the page is open. Shared
  // with the ends of event streams, which may come once the host has gone.
  std::shared_ptr<PageDocuments> documents = std::make_shared<PageDocuments>();

  std::string origin_of(const HttpRequest& request) const;

  std::shared_ptr<ShellCore> core;
  HostSettings settings;
  HostIdentity identity;
  std::vector<Route> routes;
  std::unique_ptr<LoopbackServer> server;
  std::shared_ptr<EventStream> stream = std::make_shared<EventStream>();
  // Shared with the answers of calls still running, which may outlive the host.
  std::shared_ptr<PendingReplies> pending = std::make_shared<PendingReplies>();

  enum class Gate { Waiting, Open, Closed };
  std::mutex gate_mutex;
  Gate gate = Gate::Waiting;
  std::vector<std::function<void(bool open)>> deferred;

  // What pages sent to the back end, kept for the test-control surface only.
  std::mutex emitted_mutex;
  std::vector<std::pair<std::string, json::Value>> emitted;

  bool started = false;
  bool stopped = false;
  mutable LaunchToken launch;
};

// A request body that must be a JSON object (an empty body reads as {}).
Result<json::Value> object_body(const HttpRequest& request);
std::string window_json(const WindowState& state);
// The message in a reject value: the string it holds, or the value's own text.
std::string reject_message(const std::string& json_value);
// Waits (bounded) until the main thread has run everything posted before now, so
// an answer can reflect the operation it asked for. False when it could not.
bool settle(ShellCore& core, std::chrono::milliseconds bound = std::chrono::seconds(5));

}  // namespace kova::platform::shell
