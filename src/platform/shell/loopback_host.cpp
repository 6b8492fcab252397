#include "platform/shell/loopback_host.h"

#include <sys/socket.h>

#include <future>
#include <map>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/shell/bridge_script.h"
#include "platform/shell/loopback_host_impl.h"

namespace kova::platform::shell {
namespace {

constexpr std::string_view kTokenHeader = "X-Kova-Token";
constexpr std::string_view kClosingText = "the application is closing";
// An idle page stream gets a comment this often; a write to a page that went away
// fails, which ends its stream.
constexpr auto kEventHeartbeat = std::chrono::seconds(15);
constexpr std::size_t kMaxBodyBytes = 256u << 20;

std::vector<std::string_view> header_values(const httplib::Request& request,
                                            std::string_view name) {
  std::vector<std::string_view> out;
  const auto [begin, end] = request.headers.equal_range(std::string(name));
  for (auto it = begin; it != end; ++it) out.emplace_back(it->second);
  return out;
}

bool is_json_type(std::string_view content_type) {
  constexpr std::string_view json = "application/json";
  if (content_type.size() < json.size()) return false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = content_type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != json[i]) return false;
  }
  return content_type.size() == json.size() || content_type[json.size()] == ';' ||
         content_type[json.size()] == ' ';
}

bool is_html(std::string_view mime) { return mime.starts_with("text/html"); }

// The message in a reject value: the string it holds, or the value's own text.
std::string reject_message(const std::string& json_value) {
  auto parsed = json::parse(json_value);
  if (!parsed) return json_value;
  if (const std::string* text = parsed->as_string()) return *text;
  return json::write_compact(*parsed);
}

}  // namespace

bool HostServer::widen_backlog(int backlog) {
  const socket_t sock = svr_sock_;
  return sock != INVALID_SOCKET && ::listen(sock, backlog) == 0;
}

// --- helpers

void answer_value(httplib::Response& response, std::string json_text) {
  response.status = 200;
  if (json_text.empty()) json_text = "null";
  response.set_content(std::move(json_text), std::string(kJson));
}

void answer_error(httplib::Response& response, int status, std::string_view message) {
  response.status = status;
  json::Value body = json::Value::object();
  body.push("error", json::Value(message));
  response.set_content(json::write_compact(body), std::string(kJson));
}

Result<json::Value> object_body(const httplib::Request& request) {
  if (request.body.empty()) return json::Value::object();
  auto parsed = json::parse(request.body);
  if (!parsed) return fail("the body is not JSON: " + parsed.error().message);
  if (!parsed->is_object()) return fail("the body is not a JSON object");
  return parsed;
}

std::string window_json(const WindowState& state) {
  json::Value v = json::Value::object();
  v.push("label", json::Value(state.label));
  v.push("visible", json::Value(state.visible));
  v.push("minimized", json::Value(state.minimized));
  v.push("focused", json::Value(state.focused));
  v.push("maximized", json::Value(state.maximized));
  v.push("default_context_menus", json::Value(state.default_context_menus));
  return json::write_compact(v);
}

bool settle(ShellCore& core, std::chrono::milliseconds bound) {
  auto done = std::make_shared<std::promise<void>>();
  auto ran = done->get_future();
  if (!core.run_on_main_thread([done] { done->set_value(); })) return false;
  return ran.wait_for(bound) == std::future_status::ready;
}

// --- the host

LoopbackHost::Impl::Impl(std::shared_ptr<ShellCore> core_in, std::string token,
                         HostSettings settings_in)
    : core(std::move(core_in)), settings(settings_in) {
  identity.token = std::move(token);
  // The stream, not the host, is what the core keeps: the core may outlive the host.
  core->observe_events([stream = stream](const std::string& event, const std::string& payload) {
    stream->publish(event, payload);
  });
  core->observe_windows([stream = stream](const WindowState& state) {
    stream->publish(kWindowControlEvent, window_json(state));
  });
}

bool LoopbackHost::Impl::wait_open() {
  std::unique_lock lock(gate_mutex);
  gate_changed.wait(lock, [&] { return gate != Gate::Waiting; });
  return gate == Gate::Open;
}

std::string LoopbackHost::Impl::origin_of(const httplib::Request& request) const {
  if (request.has_header("Origin")) return request.get_header_value("Origin");
  return "http://127.0.0.1:" + std::to_string(identity.port);
}

void LoopbackHost::Impl::verify(const httplib::Request& request, httplib::Response& response,
                                bool* refused) const {
  RequestFacts facts;
  facts.method = request.method;
  facts.path = request.path;
  facts.peer_address = request.remote_addr;
  facts.hosts = header_values(request, "Host");
  facts.origins = header_values(request, "Origin");
  facts.fetch_sites = header_values(request, "Sec-Fetch-Site");
  facts.token_headers = header_values(request, kTokenHeader);
  facts.cookie_headers = header_values(request, "Cookie");
  const auto token_param = request.params.find("token");
  if (token_param != request.params.end()) facts.query_token = token_param->second;

  const Verdict verdict = verify_request(facts, identity);
  *refused = verdict.refusal != Refusal::None;
  if (*refused) {
    response.status = 403;
    response.set_header("Connection", "close");
    response.set_content(std::string(refusal_text(verdict.refusal)) + "\n",
                         "text/plain; charset=utf-8");
    return;
  }
  if (verdict.proof == TokenProof::Query)
    response.set_header("Set-Cookie", identity.cookie_name + "=" + identity.token +
                                          "; HttpOnly; SameSite=Strict; Path=/");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("X-Frame-Options", "DENY");
  // The opening address holds the token: never hand it on as a referrer.
  response.set_header("Referrer-Policy", "no-referrer");
}

void LoopbackHost::Impl::serve_asset(const httplib::Request& request,
                                     httplib::Response& response) const {
  const auto path = asset_path_of(request.path);
  std::optional<Asset> asset;
  if (path && core->config().asset) asset = core->config().asset(*path);
  if (!asset) {
    response.status = 404;
    response.set_content("not found\n", "text/plain; charset=utf-8");
    return;
  }
  const std::string mime = asset->mime_type.empty() ? "application/octet-stream" : asset->mime_type;
  if (const auto& csp = core->config().content_security_policy; !csp.empty())
    response.set_header("Content-Security-Policy", csp);
  if (is_html(mime)) {
    // Pages carry the token; a cached copy would outlive the launch it belongs to.
    response.set_header("Cache-Control", "no-store");
    response.set_content(inject_bridge(asset->bytes, identity.token), mime);
    return;
  }
  response.set_content(std::move(asset->bytes), mime);
}

bool LoopbackHost::Impl::authorized(std::string_view operation, httplib::Response& response) const {
  const auto& authorize = core->config().authorize_shell_call;
  if (!authorize) return true;
  // The page is the main window's, and verify() let only our own origin through.
  const auto verdict = authorize(operation, "main", true);
  if (verdict) return true;
  answer_error(response, 400, verdict.error().message);
  return false;
}

void LoopbackHost::Impl::serve_events(httplib::Response& response) {
  if (!authorized("event.listen", response)) return;
  auto subscription = stream->subscribe([this] {
    std::vector<std::string> opening{"retry: 1000\n\n"};
    if (auto main = core->window_state("main"))
      opening.push_back(sse_frame(0, kWindowControlEvent, window_json(*main)));
    return opening;
  });
  response.set_header("Cache-Control", "no-store");
  response.set_chunked_content_provider(
      "text/event-stream",
      [subscription](std::size_t, httplib::DataSink& sink) {
        auto batch = subscription->next(
            std::chrono::duration_cast<std::chrono::milliseconds>(kEventHeartbeat));
        if (batch.ended) {
          sink.done();
          return true;
        }
        if (batch.text.empty()) batch.text = ": idle\n\n";
        return sink.write(batch.text.data(), batch.text.size());
      },
      [stream = stream, subscription](bool) { stream->unsubscribe(subscription); });
}

void LoopbackHost::Impl::invoke(const httplib::Request& request, httplib::Response& response) {
  if (!wait_open()) return answer_error(response, 400, kClosingText);
  auto reply = pending.open();
  if (!reply) return answer_error(response, 400, kClosingText);

  CommandCall call;
  call.name = request.matches[1];
  const bool json_body = is_json_type(request.get_header_value("Content-Type"));
  call.payload.kind = json_body ? CommandPayload::Kind::Json : CommandPayload::Kind::Raw;
  call.payload.data = json_body && request.body.empty() ? "{}" : request.body;
  call.reply = reply;
  call.window_label = "main";
  call.origin = origin_of(request);
  const std::string name = call.name;
  try {
    core->deliver_command(std::move(call));
  } catch (const std::exception& e) {
    reply->reject(json::write_compact(json::Value("Command " + name + " failed: " + e.what())));
  } catch (...) {
    reply->reject(json::write_compact(json::Value("Command " + name + " failed")));
  }
  const ReplyAnswer answer = reply->wait();
  pending.done(reply);
  if (answer.resolved) return answer_value(response, answer.json_value);
  answer_error(response, 400, reject_message(answer.json_value));
}

void LoopbackHost::Impl::page_emit(const httplib::Request& request, httplib::Response& response) {
  if (!authorized("event.emit_to", response)) return;
  auto body = object_body(request);
  if (!body) return answer_error(response, 400, body.error().message);
  const json::Value* target = body->find("target");
  const json::Value* event = body->find("event");
  if (!event || !event->as_string() || event->as_string()->empty())
    return answer_error(response, 400, "emit needs an event name");
  if (target && !target->is_null() && !(target->as_string() && *target->as_string() == "main"))
    return answer_error(
        response, 400,
        "emit: there is no window " +
            (target->as_string() ? *target->as_string() : json::write_compact(*target)));
  const json::Value* payload = body->find("payload");
  const std::string payload_json = payload ? json::write_compact(*payload) : "null";
  if (!wait_open()) return answer_error(response, 400, kClosingText);
#ifdef KOVA_TEST_CONTROL
  {
    std::lock_guard lock(emitted_mutex);
    emitted.emplace_back(*event->as_string(), payload_json);
  }
#endif
  core->deliver_page_event(*event->as_string(), payload_json);
  answer_value(response, "null");
}

void LoopbackHost::Impl::window_op(const std::string& op, const httplib::Request& request,
                                   httplib::Response& response) {
  // "state" is the bridge reporting what the user did to the tab, not a page call.
  static const std::map<std::string, std::string_view, std::less<>> kOperations = {
      {"minimize", "window.minimize"},       {"toggleMaximize", "window.toggle_maximize"},
      {"close", "window.close"},             {"isMaximized", "window.is_maximized"},
      {"startDragging", "window.start_dragging"}};
  if (const auto it = kOperations.find(op); it != kOperations.end() && !authorized(it->second, response)) return;
  if (!wait_open()) return answer_error(response, 400, kClosingText);
  if (!core->window_state("main")) return answer_error(response, 400, "the window main is closed");
  if (op == "minimize") {
    (void)core->window_operation("main", [](WindowState& w) { w.minimized = true; });
  } else if (op == "toggleMaximize") {
    (void)core->window_operation("main", [](WindowState& w) { w.maximized = !w.maximized; });
  } else if (op == "close") {
    core->deliver_window_event("main", WindowEventKind::CloseRequested);
  } else if (op == "state") {
    auto body = object_body(request);
    if (!body) return answer_error(response, 400, body.error().message);
    std::optional<bool> visible, minimized;
    if (const json::Value* v = body->find("visible")) visible = v->as_bool();
    if (const json::Value* m = body->find("minimized")) minimized = m->as_bool();
    core->deliver_window_state("main", visible, minimized);
  }
  // startDragging: a browser tab cannot be dragged by the page; nothing to do.
  settle(*core);
  if (op == "isMaximized") {
    const auto state = core->window_state("main");
    return answer_value(response, state && state->maximized ? "true" : "false");
  }
  answer_value(response, "null");
}

void LoopbackHost::Impl::add_routes() {
  server.set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        bool refused = false;
        verify(request, response, &refused);
        return refused ? httplib::Server::HandlerResponse::Handled
                       : httplib::Server::HandlerResponse::Unhandled;
      });
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        answer_error(response, 500, "internal error");
      });

  server.Get(std::string(kBridgeScriptPath),
             [](const httplib::Request&, httplib::Response& response) {
               response.set_header("Cache-Control", "no-cache");
               response.set_content(std::string(bridge_script()), "text/javascript; charset=utf-8");
             });
  server.Get("/__bridge/events", [this](const httplib::Request&, httplib::Response& response) {
    serve_events(response);
  });
  server.Post("/__bridge/invoke/(.+)",
              [this](const httplib::Request& request, httplib::Response& response) {
                invoke(request, response);
              });
  server.Post("/__bridge/emit",
              [this](const httplib::Request& request, httplib::Response& response) {
                page_emit(request, response);
              });
  server.Post("/__bridge/window/(minimize|toggleMaximize|close|isMaximized|startDragging|state)",
              [this](const httplib::Request& request, httplib::Response& response) {
                window_op(request.matches[1], request, response);
              });
  add_test_routes();
  server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    serve_asset(request, response);
  });
}

LoopbackHost::LoopbackHost(std::shared_ptr<ShellCore> core, std::string token,
                           HostSettings settings)
    : impl_(std::make_unique<Impl>(std::move(core), std::move(token), settings)) {}

LoopbackHost::~LoopbackHost() { stop(); }

Result<void> LoopbackHost::start() {
  Impl& h = *impl_;
  if (h.started) return fail("loopback host: already started");
  h.started = true;
  const std::size_t threads = h.settings.http_threads == 0 ? 1 : h.settings.http_threads;
  h.server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // Headers and body leave in separate writes; without this a keep-alive call waits
  // for the peer's delayed acknowledgement.
  h.server.set_tcp_nodelay(true);
  // Every response closes its connection. The library keeps an idle keep-alive
  // connection's thread for the whole keep-alive timeout without looking at a stop,
  // so an open browser would hold up the application's exit by that long; a fresh
  // loopback connection costs tens of microseconds. The timeout left bounds a
  // connection that opens and never sends (a browser's preconnect).
  h.server.set_keep_alive_max_count(1);
  h.server.set_keep_alive_timeout(1);
  h.server.set_payload_max_length(kMaxBodyBytes);
  try {
    h.add_routes();
    int port = -1;
    if (h.settings.port == 0)
      port = h.server.bind_to_any_port("127.0.0.1");
    else if (h.server.bind_to_port("127.0.0.1", h.settings.port))
      port = h.settings.port;
    if (port <= 0)
      return fail("loopback host: cannot listen on 127.0.0.1:" + std::to_string(h.settings.port));
    h.server.widen_backlog(128);
    h.identity.port = static_cast<std::uint16_t>(port);
    h.identity.cookie_name = "kova_token_" + std::to_string(port);
  } catch (const std::exception& e) {
    return fail(std::string("loopback host: ") + e.what());
  }
  h.listener = std::thread([&h] {
    try {
      h.server.listen_after_bind();
    } catch (...) {
      // The server is gone either way; stop() joins this thread.
    }
  });
  // stop() only reaches a server that has entered its accept loop; that takes
  // microseconds, and the bound keeps a wedged start from hanging.
  for (int i = 0; i < 20000 && !h.server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(100));

  const std::string line = "kova: " + url() + "\n";
  if (h.settings.start_line) {
    std::fwrite(line.data(), 1, line.size(), h.settings.start_line);
    std::fflush(h.settings.start_line);
  }
  return {};
}

void LoopbackHost::open() {
  {
    std::lock_guard lock(impl_->gate_mutex);
    if (impl_->gate == Impl::Gate::Waiting) impl_->gate = Impl::Gate::Open;
  }
  impl_->gate_changed.notify_all();
}

void LoopbackHost::stop() {
  Impl& h = *impl_;
  if (h.stopped) return;
  h.stopped = true;
  {
    std::lock_guard lock(h.gate_mutex);
    h.gate = Impl::Gate::Closed;
  }
  h.gate_changed.notify_all();
  h.stream->publish(kClosedControlEvent, "null");
  h.stream->close();
  h.pending.close(std::string(kClosingText));
  if (h.listener.joinable()) {
    h.server.stop();
    h.listener.join();
  }
}

std::uint16_t LoopbackHost::port() const { return impl_->identity.port; }
const std::string& LoopbackHost::token() const { return impl_->identity.token; }
std::string LoopbackHost::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->identity.port) +
         "/?token=" + impl_->identity.token;
}

}  // namespace kova::platform::shell
