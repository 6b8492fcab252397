#include "platform/shell/loopback_host.h"

#include <algorithm>
#include <charconv>
#include <future>
#include <map>

#include "core/text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/shell/bridge_script.h"
#include "platform/shell/loopback_host_impl.h"

namespace kova::platform::shell {
namespace {

constexpr std::string_view kTokenHeader = "X-Kova-Token";
// The document of the page that opens an event stream (see PageDocuments).
constexpr std::string_view kPageHeader = "X-Kova-Page";
// The other documents of the browser that the stream serves: its tabs share one stream,
// so that they never use up the browser's connections to this host.
constexpr std::string_view kServedPagesHeader = "X-Kova-Pages";
constexpr std::size_t kMostServedPages = 32;

// The documents a stream holds for: its own, then those it serves, a bounded few.
std::vector<std::string> stream_documents(const HttpRequest& request) {
  // The page's own id goes in whatever id_of() gives, even an empty one; only the served ids below
  // are checked for that.
  std::vector<std::string> ids{PageDocuments::id_of(request.header(kPageHeader))};
  const std::string_view served = request.header(kServedPagesHeader);
  // The size test runs before each addition, so the list ends at 33 at most: the page's own id and
  // 32 served ones. Empty items are skipped: "a,,b" gives "a", then nothing at the second comma,
  // then "b".
  for (std::size_t at = 0; at < served.size() && ids.size() <= kMostServedPages;) {
    const std::size_t comma = std::min(served.find(',', at), served.size());
    if (comma > at) {
      std::string id = PageDocuments::id_of(served.substr(at, comma - at));
      // A repeated id is dropped, so that serve_events() opens and ends a document once per stream
      // however often the header names it.
      if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    }
    at = comma + 1;
  }
  return ids;
}
constexpr std::string_view kBridgePrefix = "/__bridge/";
constexpr std::string_view kTestPrefix = "/__test/";
// A launch address opens the page once; the refusal of a second use, like that of an
// address no longer valid, tells the reader where a fresh one comes from, since the
// running desktop prints it only on its own standard error.
constexpr std::string_view kLaunchAddressUsedText = "forbidden: the launch address has been used.";
// No command needs more than a few MiB of arguments; the server's own limit bounds
// every other request, whatever its transfer form.
constexpr std::size_t kMaxCommandBodyBytes = 4u << 20;
constexpr std::size_t kMaxBodyBytes = 16u << 20;

bool is_json_type(std::string_view content_type) {
  constexpr std::string_view json = "application/json";
  if (content_type.size() < json.size()) return false;
  if (!text::equal_ignoring_ascii_case(content_type.substr(0, json.size()), json)) return false;
  // The character after the type decides: "application/json; charset=utf-8" passes on its
  // semicolon, while "application/jsonp" fails on the "p".
  return content_type.size() == json.size() || content_type[json.size()] == ';' ||
         content_type[json.size()] == ' ';
}

bool is_html(std::string_view mime) { return mime.starts_with("text/html"); }

// The id an EventSource sends back when it reconnects; nothing for a first connection
// or an id that is not ours.
std::optional<std::uint64_t> last_event_id(const HttpRequest& request) {
  const std::string_view text = request.header("Last-Event-ID");
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole text must be a number that fits: "12x" stops early, "-1" is no unsigned number, and
  // an overflow sets ec. Each gives nullopt, and the stream then starts without any catch-up.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace

// --- helpers

std::string reject_message(const std::string& json_value) {
  // A rejection arrives as JSON. A JSON string is unwrapped to its bare text, any other value
  // stays compact JSON, and text that does not parse is passed on as it came.
  auto parsed = json::parse(json_value);
  if (!parsed) return json_value;
  if (const std::string* text = parsed->as_string()) return *text;
  return json::write_compact(*parsed);
}

void PageAnswer::add_headers(HttpResponse& response) const {
  response.headers.reserve(response.headers.size() + headers_->size());
  for (const auto& [name, value] : *headers_) response.set_header(name, value);
}

void PageAnswer::send(HttpResponse response) const {
  add_headers(response);
  responder_.respond(std::move(response));
}

void PageAnswer::value(std::string json_text) const {
  // An empty body is not valid JSON; null keeps the answer parseable for the page.
  if (json_text.empty()) json_text = "null";
  HttpResponse response;
  response.set_content(std::move(json_text), std::string(kJson));
  send(std::move(response));
}

void PageAnswer::error(int status, std::string_view message) const {
  json::Value body = json::Value::object();
  body.push("error", json::Value(message));
  HttpResponse response;
  response.status = status;
  response.set_content(json::write_compact(body), std::string(kJson));
  send(std::move(response));
}

void PageAnswer::stream(HttpResponse head, std::shared_ptr<EventStream::Subscription> events,
                        std::function<void()> on_end) const {
  // A stream does not go through send(), so the common page headers have to be added to its head
  // here.
  add_headers(head);
  responder_.stream(std::move(head), std::move(events), std::move(on_end));
}

Result<json::Value> object_body(const HttpRequest& request) { return read_argument_object(request.body); }

// Both the live window event and the opening frame of a stream use this text, so the page meets
// one shape whichever reaches it first.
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
  // The promise is shared with the posted task because the wait may give up first: a task that
  // runs after this function has returned still finds a live promise to set.
  auto done = std::make_shared<std::promise<void>>();
  auto ran = done->get_future();
  if (!core.run_on_main_thread([done] { done->set_value(); })) return false;
  return ran.wait_for(bound) == std::future_status::ready;
}

// --- the host

LoopbackHost::Impl::Impl(std::shared_ptr<ShellCore> core_in, std::string token,
                         HostSettings settings_in)
    : core(std::move(core_in)), settings(settings_in), launch(settings.launch_token) {
  identity.token = std::move(token);
  // The stream, not the host, is what the core keeps: the core may outlive the host.
  core->observe_events([stream = stream](const std::string& event, const std::string& payload) {
    stream->publish(event, payload);
  });
  // Published like any other event, a window change takes an id and is kept for replay, unlike the
  // frame without an id that serve_events() opens with.
  core->observe_windows([stream = stream](const WindowState& state) {
    stream->publish(kWindowControlEvent, window_json(state));
  });
}

void LoopbackHost::Impl::when_open(std::function<void(bool open)> work) {
  // While the gate waits, the work is queued for open() or stop() to run; otherwise it runs here,
  // on the caller's thread. It is told false once the host is closing and has to answer the page
  // in that case too, or the request would stay without a reply.
  std::unique_lock lock(gate_mutex);
  if (gate == Gate::Waiting) {
    deferred.push_back(std::move(work));
    return;
  }
  const bool open = gate == Gate::Open;
  // The work calls into the core and sends answers. Running it under the gate's lock would hold up
  // other requests as well as open() and stop().
  lock.unlock();
  work(open);
}

std::string LoopbackHost::Impl::origin_of(const HttpRequest& request) const {
  // The screen let through at most one Origin, and only our own.
  if (const auto origin = request.header("Origin"); !origin.empty()) return std::string(origin);
  return "http://127.0.0.1:" + std::to_string(identity.port);
}

bool LaunchToken::empty() const {
  std::lock_guard lock(mutex_);
  return token_.empty();
}

std::string LaunchToken::token() const {
  std::lock_guard lock(mutex_);
  return token_;
}

bool LaunchToken::matches(std::string_view candidate) const {
  std::lock_guard lock(mutex_);
  // A token already used still matches. That lets screen() recognise a second use and explain it,
  // and lets handle() still see the launch token on the very request that spent it. With no launch
  // token set, nothing matches, not even an empty candidate.
  return !token_.empty() && same_token(candidate, token_);
}

bool LaunchToken::use(std::string_view candidate) {
  std::lock_guard lock(mutex_);
  // Test and mark happen under one lock, so of two requests that bring the same launch token at
  // the same moment only one gets true.
  if (token_.empty() || used_ || !same_token(candidate, token_)) return false;
  used_ = true;
  return true;
}

void LaunchToken::renew(std::string token) {
  std::lock_guard lock(mutex_);
  // The old token stops matching as soon as it is replaced, and the new one starts unused. Both
  // fields change under the lock, so no reader sees the new token with the old mark.
  token_ = std::move(token);
  used_ = false;
}

Verdict LoopbackHost::Impl::verify(const HttpRequest& request) const {
  // Collects what verify_request() judges by and changes nothing, so it can run twice for one
  // request: in screen() and again in handle() for an asset.
  RequestFacts facts;
  facts.method = request.method;
  facts.path = request.path;
  facts.peer_address = request.peer_address;
  // Every occurrence of these headers is kept, not just the first, so the judgement can take a
  // repeated Host, Origin or token into account.
  for (const auto& [name, value] : request.headers) {
    if (text::equal_ignoring_ascii_case(name, "Host")) facts.hosts.push_back(value);
    else if (text::equal_ignoring_ascii_case(name, "Origin")) facts.origins.push_back(value);
    else if (text::equal_ignoring_ascii_case(name, "Sec-Fetch-Site")) facts.fetch_sites.push_back(value);
    else if (text::equal_ignoring_ascii_case(name, kTokenHeader)) facts.token_headers.push_back(value);
  }
  facts.query_token = request.param("token");
  facts.query_is_launch = facts.query_token && launch.matches(*facts.query_token);
  // Paths starting with "/__" belong to the host, so "/index.html" counts as a front-end file and
  // "/__bridge/emit" does not. The bridge script is the exception, being part of what a page
  // loads.
  facts.front_end_file = !request.path.starts_with("/__") || request.path == kBridgeScriptPath;
  return verify_request(facts, identity);
}

Screening LoopbackHost::Impl::screen(const HttpRequest& head, std::size_t* body_limit) const {
  const Verdict verdict = verify(head);
  // use() spends the launch token, so the && lets it run only for a request that verify() found to
  // carry one. It belongs here and not in verify(), whose second run for the same request would
  // find the token spent.
  const bool launch_again = verdict.proof == TokenProof::Launch && !launch.use(*head.param("token"));
  if (verdict.refusal != Refusal::None || launch_again) {
    HttpResponse refused;
    refused.status = 403;
    refused.close = true;
    std::string text(launch_again ? kLaunchAddressUsedText : refusal_text(verdict.refusal));
    if (launch_again || verdict.refusal == Refusal::StaleAddress) text.append(" ").append(kFreshAddressText);
    refused.set_content(text + "\n", "text/plain; charset=utf-8");
    return {std::move(refused)};
  }
  // min can only lower the limit: with the server's 16 MiB passed in, a bridge or test path drops
  // to 4 MiB, while other paths keep 16.
  if (head.path.starts_with(kBridgePrefix) || head.path.starts_with(kTestPrefix))
    *body_limit = std::min(*body_limit, kMaxCommandBodyBytes);
  // A front-end file read without the token proves nothing: any local program may
  // hold such connections by the thousand, and they must not keep the page out.
  return {std::nullopt, verdict.proof != TokenProof::None};
}

void LoopbackHost::Impl::handle(HttpRequest request, Responder responder) {
  // An answer may be sent long after handle() has returned, for instance by a command that waited
  // at the gate; the static list is still there then.
  static const HeaderList kPageHeaders = {
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      // The opening address holds the token: never hand it on as a referrer.
      {"Referrer-Policy", "no-referrer"},
  };
  const PageAnswer answer(std::move(responder), kPageHeaders);
  // A HEAD reads as the GET it stands for; the server sends no body with it.
  const std::string_view method = request.method == "HEAD" ? std::string_view("GET") : request.method;
  // The first matching route wins, so a new prefix must not stand before a longer path it covers.
  // start() fills the table before the server listens, which is why it is read here without a
  // lock.
  for (const Route& route : routes) {
    if (route.method != method) continue;
    if (route.prefix ? request.path.starts_with(route.path) : request.path == route.path) {
      // For a prefix route this is the remainder: "/__bridge/invoke/save" under
      // "/__bridge/invoke/" leaves "save". An exact route gets an empty string. The string ends
      // with this call, so a handler that defers its work has to copy it.
      const std::string rest = request.path.substr(route.prefix ? route.path.size() : request.path.size());
      return route.run(request, rest, answer);
    }
  }
  if (method == "GET") return serve_asset(request, verify(request).proof != TokenProof::None, answer);
  HttpResponse missing;
  missing.status = 404;
  missing.set_content("not found\n", "text/plain; charset=utf-8");
  answer.send(std::move(missing));
}

void LoopbackHost::Impl::serve_asset(const HttpRequest& request, bool with_token, const PageAnswer& answer) const {
  const auto path = asset_path_of(request.path);
  std::optional<Asset> asset;
  // A path that asset_path_of() turns down, a core without an asset source and an unknown asset
  // all end in the same 404.
  if (path && core->config().asset) asset = core->config().asset(*path);
  HttpResponse response;
  if (!asset) {
    response.status = 404;
    response.set_content("not found\n", "text/plain; charset=utf-8");
    return answer.send(std::move(response));
  }
  // A missing type is sent as plain bytes. Together with the nosniff header this keeps the browser
  // from guessing a type of its own.
  const std::string mime = asset->mime_type.empty() ? "application/octet-stream" : asset->mime_type;
  if (const auto& csp = core->config().content_security_policy; !csp.empty())
    response.set_header("Content-Security-Policy", csp);
  if (is_html(mime)) {
    // A page opened with the token carries it; a cached copy would outlive the launch
    // it belongs to. Opened without (a reload), the page uses the token it kept.
    response.set_header("Cache-Control", "no-store");
    response.set_content(inject_bridge(asset->bytes, with_token ? std::string_view(identity.token) : ""), mime);
  } else {
    response.set_content(std::move(asset->bytes), mime);
  }
  answer.send(std::move(response));
}

bool LoopbackHost::Impl::authorized(std::string_view operation, const PageAnswer& answer) const {
  const auto& authorize = core->config().authorize_shell_call;
  // With no authorize function configured, every operation is allowed.
  if (!authorize) return true;
  // The page is the main window's, and verify() let only our own origin through.
  const auto verdict = authorize(operation, "main", true);
  if (verdict) return true;
  // On refusal the page is answered here, so a caller that gets false must return without
  // answering again.
  answer.error(400, verdict.error().message);
  return false;
}

void LoopbackHost::Impl::serve_events(const HttpRequest& request, const PageAnswer& answer) {
  if (!authorized("event.listen", answer)) return;
  const std::vector<std::string> served = stream_documents(request);
  // The end callback below walks a copy of this same list, so each document opened here is matched
  // by one stream_ended in that callback.
  for (const auto& document : served) documents->stream_opened(document);
  // Runs inside subscribe(), under the stream's lock, and not at all once the stream is closed. It
  // must not publish to or subscribe on this stream, since that would take the same lock again.
  auto subscription = stream->subscribe(last_event_id(request), [this] {
    // Tells the page's EventSource to wait 1000 ms before it reconnects.
    std::vector<std::string> opening{"retry: 1000\n\n"};
    // No id: the page's last id stays that of the last event it was sent.
    if (auto main = core->window_state("main"))
      opening.push_back(sse_frame_without_id(kWindowControlEvent, window_json(*main)));
    return opening;
  });
  HttpResponse head;
  head.content_type = "text/event-stream";
  head.set_header("Cache-Control", "no-store");
  // Holds the stream and the documents themselves instead of the host, so the end of a connection
  // can be handled without touching this object.
  answer.stream(std::move(head), subscription, [stream = stream, documents = documents, subscription, served] {
    stream->unsubscribe(subscription);
    for (const auto& document : served) documents->stream_ended(document);
  });
}

void LoopbackHost::Impl::invoke(HttpRequest& request, std::string name, const PageAnswer& answer) {
  {
    // Once the gate is open, the call runs at once on this thread with the request left where it
    // is; only calls that may have to wait pay for moving it.
    std::unique_lock lock(gate_mutex);
    if (gate == Gate::Open) {
      lock.unlock();
      return call_command(request, name, answer);
    }
  }
  // The request passed in does not outlive handle(), so a waiting call needs its own. The gate may
  // have opened since the check above; when_open() looks again and then runs the work directly.
  auto held = std::make_shared<HttpRequest>(std::move(request));
  when_open([this, held, name = std::move(name), answer](bool open) {
    if (!open) return answer.error(400, kClosingText);
    call_command(*held, name, answer);
  });
}

void LoopbackHost::Impl::call_command(HttpRequest& request, const std::string& name, const PageAnswer& answer) {
  // Once the host closes, pending->open() refuses: a call that got past the gate
  // just before is answered as closing there.
  auto reply = pending->open();
  if (!reply) return answer.error(400, kClosingText);
  // Set before the command is delivered, so that an answer given while deliver_command() is still
  // running finds its receiver.
  reply->when_answered([pending = pending, reply, answer](const ReplyAnswer& given) {
    pending->done(reply);
    if (given.resolved) return answer.value(given.json_value);
    answer.error(400, reject_message(given.json_value));
  });
  CommandCall call;
  call.name = name;
  const bool json_body = is_json_type(request.header("Content-Type"));
  call.payload.kind = json_body ? CommandPayload::Kind::Json : CommandPayload::Kind::Raw;
  // A JSON call without a body means no arguments and becomes "{}", which the command can read as
  // an object. An empty raw body stays empty. The body is moved out, so the request has none after
  // this line.
  call.payload.data = json_body && request.body.empty() ? std::string("{}") : std::move(request.body);
  call.reply = reply;
  call.window_label = "main";
  call.origin = origin_of(request);
  // An exception from the core would otherwise leave this function with the page's call
  // unanswered. Both handlers reject the reply with a JSON string, which reject_message() unwraps
  // again for the 400 answer.
  try {
    core->deliver_command(std::move(call));
  } catch (const std::exception& e) {
    reply->reject(json::write_compact(json::Value("Command " + text::excerpt(name) + " failed: " + e.what())));
  } catch (...) {
    reply->reject(json::write_compact(json::Value("Command " + text::excerpt(name) + " failed")));
  }
}

void LoopbackHost::Impl::page_emit(const HttpRequest& request, const PageAnswer& answer) {
  if (!authorized("event.emit_to", answer)) return;
  // The body is checked before the gate, so a malformed emit gets its 400 at once even while the
  // host is still waiting to open.
  auto body = object_body(request);
  if (!body) return answer.error(400, body.error().message);
  const json::Value* target = body->find("target");
  const json::Value* event = body->find("event");
  if (!event || !event->as_string() || event->as_string()->empty())
    return answer.error(400, "emit needs an event name");
  // A target that is absent, null or "main" is accepted; another name, or a value that is no
  // string, is refused.
  if (target && !target->is_null() && !(target->as_string() && *target->as_string() == "main"))
    return answer.error(400, "emit: there is no window " +
                                 text::excerpt(target->as_string() ? *target->as_string()
                                                                   : json::write_compact(*target)));
  const json::Value* payload = body->find("payload");
  // event and payload point into the parsed body, which ends with this function. The deferred work
  // therefore gets its own copy, with a default value where no payload was sent.
  auto sent = std::make_shared<std::pair<std::string, json::Value>>(
      *event->as_string(), payload ? *payload : json::Value());
  when_open([this, sent, answer](bool open) {
    if (!open) return answer.error(400, kClosingText);
#ifdef KOVA_TEST_CONTROL
    {
      std::lock_guard lock(emitted_mutex);
      emitted.push_back(*sent);
    }
#endif
    core->deliver_page_event(sent->first, json::write_compact(sent->second));
    answer.value("null");
  });
}

void LoopbackHost::Impl::window_op(const std::string& op, const HttpRequest& request,
                                   const PageAnswer& answer) {
  // "state" is the bridge reporting what the user did to the tab, not a page call.
  static const std::map<std::string, std::string_view, std::less<>> kOperations = {
      {"minimize", "window.minimize"},       {"toggleMaximize", "window.toggle_maximize"},
      {"close", "window.close"},             {"isMaximized", "window.is_maximized"},
      {"startDragging", "window.start_dragging"}};
  const auto known = kOperations.find(op);
  if (known == kOperations.end() && op != "state") {
    HttpResponse missing;
    missing.status = 404;
    missing.set_content("not found\n", "text/plain; charset=utf-8");
    return answer.send(std::move(missing));
  }
  if (known != kOperations.end() && !authorized(known->second, answer)) return;
  // Both stay empty for all operations but "state", the only one that reads a body.
  std::optional<bool> visible, minimized;
  if (op == "state") {
    auto body = object_body(request);
    if (!body) return answer.error(400, body.error().message);
    const WindowReport window = documents->report(*body);
    visible = window.visible;
    minimized = window.minimized;
  }
  when_open([this, op, visible, minimized, answer](bool open) {
    if (!open) return answer.error(400, kClosingText);
    // Asked when the work runs and not when the request came in, since the window may have closed
    // while the call waited at the gate.
    if (!core->window_state("main")) return answer.error(400, "the window main is closed");
    if (op == "minimize") {
      (void)core->window_operation("main", [](WindowState& w) { w.minimized = true; });
    } else if (op == "toggleMaximize") {
      (void)core->window_operation("main", [](WindowState& w) { w.maximized = !w.maximized; });
    } else if (op == "close") {
      core->deliver_window_event("main", WindowEventKind::CloseRequested);
    } else if (op == "state") {
      core->deliver_window_state("main", visible, minimized);
    }
    // startDragging: a browser tab cannot be dragged by the page; nothing to do.
    settle(*core);
    // Read after settle(), so changes that the main thread has made by then show in the answer.
    // settle() is bounded and its result is not looked at: the page is answered even when the
    // bound runs out.
    if (op == "isMaximized") {
      const auto state = core->window_state("main");
      return answer.value(state && state->maximized ? "true" : "false");
    }
    answer.value("null");
  });
}

void LoopbackHost::Impl::add_route(std::string_view method, std::string path, bool prefix, RouteRun run) {
  routes.push_back(Route{method, std::move(path), prefix, std::move(run)});
}

void LoopbackHost::Impl::add_routes() {
  add_route("GET", std::string(kBridgeScriptPath), false,
            [](HttpRequest&, std::string_view, const PageAnswer& answer) {
              HttpResponse script;
              // With no-cache the browser may keep a copy but has to ask before using it, unlike
              // the no-store that pages get.
              script.set_header("Cache-Control", "no-cache");
              script.set_content(std::string(bridge_script()), "text/javascript; charset=utf-8");
              answer.send(std::move(script));
            });
  // The page's liveness check: answered on the connection's own thread, through no gate
  // and no command, so only a desktop that stopped leaves it unanswered.
  add_route("GET", "/__bridge/alive", false, [](HttpRequest&, std::string_view, const PageAnswer& answer) {
    answer.value("null");
  });
  add_route("GET", "/__bridge/events", false,
            [this](HttpRequest& request, std::string_view, const PageAnswer& answer) {
              serve_events(request, answer);
            });
  add_route("POST", "/__bridge/invoke/", true,
            [this](HttpRequest& request, std::string_view rest, const PageAnswer& answer) {
              invoke(request, std::string(rest), answer);
            });
  add_route("GET", "/__asset/", true, [this](HttpRequest& request, std::string_view rest, const PageAnswer& answer) {
    serve_machine_file(request, rest, answer);
  });
  add_route("POST", "/__bridge/emit", false,
            [this](HttpRequest& request, std::string_view, const PageAnswer& answer) {
              page_emit(request, answer);
            });
  add_route("POST", "/__bridge/window/", true,
            [this](HttpRequest& request, std::string_view rest, const PageAnswer& answer) {
              window_op(std::string(rest), request, answer);
            });
  add_test_routes();
}

std::size_t connection_cap(std::uint64_t open_file_limit) {
  constexpr std::uint64_t kFewest = 16;
  // A limit of 0 has no quarter to take and would land on the floor of 16, so it gets a quarter of
  // the maximum instead.
  if (open_file_limit == 0) return HostSettings::kMaxConnections / 4;
  // A quarter of the open files, within bounds: a limit of 40 gives 10 and is raised to 16, and
  // 1024 gives 256 unless kMaxConnections is lower.
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(open_file_limit / 4, kFewest, HostSettings::kMaxConnections));
}

LoopbackHost::LoopbackHost(std::shared_ptr<ShellCore> core, std::string token,
                           HostSettings settings)
    : impl_(std::make_unique<Impl>(std::move(core), std::move(token), settings)) {}

// The server's callbacks hold a reference to the Impl, so the server has to be stopped before
// impl_ goes away. After an explicit stop() this call does nothing.
LoopbackHost::~LoopbackHost() { stop(); }

Result<void> LoopbackHost::start() {
  Impl& h = *impl_;
  if (h.started) return fail("loopback host: already started");
  // Set before anything can fail, so a failed start cannot be repeated on the same host; a second
  // run would add all the routes again.
  h.started = true;
  h.add_routes();
  ServerLimits limits;
  limits.head_deadline = h.settings.head_deadline;
  limits.max_body_bytes = kMaxBodyBytes;
  limits.workers = h.settings.http_threads;
  limits.max_connections = h.settings.max_connections;
  ServerRoutes routes;
  routes.screen = [&h](const HttpRequest& head, std::size_t* body_limit) { return h.screen(head, body_limit); };
  routes.handle = [&h](HttpRequest request, Responder responder) {
    h.handle(std::move(request), std::move(responder));
  };
  h.server = std::make_unique<LoopbackServer>(std::move(routes), limits);
  auto port = h.server->listen(h.settings.port);
  if (!port) return fail("loopback host: " + port.error().message);
  // verify() judges requests against this identity, so the port has to be in place before the
  // server starts to handle them.
  h.identity.port = *port;
  h.server->start();

  // Written after the server has started, so whoever reads the line can use the address at once.
  // The flush matters when the output is a pipe, where the line could otherwise stay in the
  // buffer.
  const std::string line = "kova: " + url() + "\n";
  if (h.settings.start_line) {
    std::fwrite(line.data(), 1, line.size(), h.settings.start_line);
    std::fflush(h.settings.start_line);
  }
  return {};
}

void LoopbackHost::open() {
  Impl& h = *impl_;
  std::vector<std::function<void(bool)>> ready;
  {
    std::lock_guard lock(h.gate_mutex);
    // Only the first call has an effect, and after stop() the gate stays closed.
    if (h.gate != Impl::Gate::Waiting) return;
    // From here on new calls skip the queue and may run ahead of older ones taken from it below.
    h.gate = Impl::Gate::Open;
    ready.swap(h.deferred);
  }
  // Calls that came in while setup ran go on to the back end, off this thread.
  for (auto& work : ready) {
    if (h.server) h.server->run_on_worker([work = std::move(work)] { work(true); });
    else work(true);
  }
}

void LoopbackHost::stop() {
  Impl& h = *impl_;
  if (h.stopped) return;
  h.stopped = true;
  std::vector<std::function<void(bool)>> waiting;
  {
    std::lock_guard lock(h.gate_mutex);
    // Closing the gate comes first: from then on no work can join the queue, so the swap takes all
    // that will ever wait and each piece is answered as closing.
    h.gate = Impl::Gate::Closed;
    waiting.swap(h.deferred);
  }
  for (auto& work : waiting) work(false);
  // Has to come before close(), after which publish() drops events. Frames already queued are
  // still handed out before a stream ends, so pages can learn that the host closed.
  h.stream->publish(kClosedControlEvent, "null");
  h.stream->close();
  h.pending->close(std::string(kClosingText));
  // The answers above still reach their pages: the server drains before it stops.
  if (h.server) h.server->stop();
}

std::uint16_t LoopbackHost::port() const { return impl_->identity.port; }
const std::string& LoopbackHost::token() const { return impl_->identity.token; }
std::string LoopbackHost::url() const {
  const std::string launch = impl_->launch.token();
  // A host with a launch token shows that one in its address and keeps the lasting token out of
  // it; without one, the lasting token is used.
  return "http://127.0.0.1:" + std::to_string(impl_->identity.port) + "/?token=" +
         (launch.empty() ? impl_->identity.token : launch);
}

std::string LoopbackHost::renew_launch_address(std::string launch_token) {
  // Renewal applies only to a host that was given a launch token. For any other the argument is
  // ignored and the address stays as it was.
  if (!impl_->launch.empty()) impl_->launch.renew(std::move(launch_token));
  return url();
}

bool LoopbackHost::page_open() const { return impl_->documents->open(); }

}  // namespace kova::platform::shell
