/*
 * Answers what the page sends over the web view's message channel and the requests it makes on the
 * virtual origin. A message passes the origin and size checks in receive, is sorted by its kind,
 * and then runs through the gate: it waits until open, runs with true afterwards, and is refused
 * with false once close has been called. Commands are answered through a ChannelReply, which may
 * come later and from another thread; the other kinds post their reply directly. The mutex guards
 * the gate, the deferred calls and the unanswered replies, and is released before deferred work or
 * rejections run. Asset requests do not consult the gate.
 */
#include "platform/shell/message_bridge.h"

#include <atomic>

#include "core/text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/shell/bridge_script.h"
#include "platform/shell/http_checks.h"
#include "platform/shell/loopback_host_impl.h"
#include "platform/shell/machine_file_answer.h"

namespace kova::platform::shell {
namespace {

constexpr std::string_view kAssetPrefix = "/__asset/";
// The page's own calls carry at most what the loopback host takes in one request.
constexpr std::size_t kMaxMessageBytes = 4u << 20;

// Turns plain text into a quoted, escaped JSON string, so that it can be spliced into the messages
// built by hand here.
std::string json_text(std::string_view text) { return json::write_compact(json::Value(std::string(text))); }

// The bytes of a raw call: every element a whole number 0..255.
std::optional<std::string> bytes_of(const json::Value& list) {
  // One bad element refuses the whole list: [0,255] gives two bytes, while [1,256], [-1] or a
  // value that is no array gives nullopt. An empty array is a valid empty payload.
  const auto* items = list.as_array();
  if (!items) return std::nullopt;
  std::string bytes;
  bytes.reserve(items->size());
  for (const auto& item : *items) {
    const auto value = item.as_u64();
    if (!value || *value > 255) return std::nullopt;
    bytes.push_back(static_cast<char>(*value));
  }
  return bytes;
}

}  // namespace

// One call's way back to its page: answered once, as the loopback reply is.
class MessageBridge::ChannelReply final : public Reply {
 public:
  ChannelReply(std::weak_ptr<MessageBridge> bridge, std::int64_t id) : bridge_(std::move(bridge)), id_(id) {}
  bool resolve(std::string json_value) override {
    // The atomic exchange lets one caller through when a command's answer, its failure and the
    // bridge's closing race; the losers get false and post nothing.
    if (answered_.exchange(true)) return false;
    if (auto bridge = bridge_.lock()) {
      bridge->reply_value(id_, json_value.empty() ? "null" : json_value);
      bridge->forget(this);
    }
    return true;
  }
  bool reject(std::string json_value) override {
    if (answered_.exchange(true)) return false;
    // If the bridge is already gone, nothing is posted, yet the reply still counts as answered and
    // returns true.
    if (auto bridge = bridge_.lock()) {
      bridge->reply_error(id_, reject_message(json_value));
      bridge->forget(this);
    }
    return true;
  }

 private:
  // Weak, because whoever holds the reply may keep it longer than the bridge lives, and the
  // bridge's own set holds the reply in turn.
  std::weak_ptr<MessageBridge> bridge_;
  std::int64_t id_;
  std::atomic<bool> answered_ = false;
};

std::shared_ptr<MessageBridge> MessageBridge::attach(std::shared_ptr<ShellCore> core, MessageBridgeSettings settings) {
  std::shared_ptr<MessageBridge> bridge(new MessageBridge(core, std::move(settings)));
  // The observers hold the bridge weakly: the bridge owns the core, so a strong reference kept by
  // the core's observers would be a cycle that keeps both alive.
  std::weak_ptr<MessageBridge> weak = bridge;
  core->observe_events([weak](const std::string& event, const std::string& payload) {
    auto bridge = weak.lock();
    if (!bridge) return;
    // The event name is plain text and gets quoted; the payload is spliced in as it stands and so
    // must already be JSON. An empty one becomes null to keep the message parseable.
    bridge->settings_.post("{\"kind\":\"event\",\"event\":" + json_text(event) +
                           ",\"payload\":" + (payload.empty() ? std::string("null") : payload) + "}");
  });
  core->observe_windows([weak](const WindowState& state) {
    if (auto bridge = weak.lock(); bridge && state.label == "main")
      bridge->settings_.post("{\"kind\":\"window\",\"payload\":" + window_json(state) + "}");
  });
  return bridge;
}

std::optional<RequestTarget> MessageBridge::on_origin(std::string_view uri) {
  if (uri.size() < kVirtualOrigin.size() ||
      !text::equal_ignoring_ascii_case(uri.substr(0, kVirtualOrigin.size()), kVirtualOrigin))
    return std::nullopt;
  std::string_view rest = uri.substr(kVirtualOrigin.size());
  // "https://kova.invalid" alone is the origin's root; "https://kova.invalid.example/" is another host.
  if (rest.empty()) return RequestTarget{"/", {}};
  if (rest.front() != '/') return std::nullopt;
  // A fragment never reaches a server.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  return parse_target(rest);
}

// Work that arrives while the gate waits is stored for open or close to run. Otherwise the gate is
// read under the lock and the work runs after unlocking, since it may take the same mutex again,
// as invoke does.
void MessageBridge::when_open(std::function<void(bool open)> work) {
  std::unique_lock lock(mutex_);
  if (gate_ == Gate::Waiting) {
    deferred_.push_back(std::move(work));
    return;
  }
  const bool open = gate_ == Gate::Open;
  lock.unlock();
  work(open);
}

// Passes the gate first and then hands the work to run_call if there is one. The value of open is
// fixed before that hand-over, so the gate may have closed by the time the work runs.
void MessageBridge::call(std::function<void(bool open)> work) {
  when_open([this, self = shared_from_this(), work = std::move(work)](bool open) mutable {
    if (!settings_.run_call) return work(open);
    settings_.run_call([work = std::move(work), open] { work(open); });
  });
}

void MessageBridge::open() {
  std::vector<std::function<void(bool)>> ready;
  {
    std::lock_guard lock(mutex_);
    // Only a waiting gate opens, so a second call does nothing and a closed bridge stays closed.
    if (gate_ != Gate::Waiting) return;
    gate_ = Gate::Open;
    ready.swap(deferred_);
  }
  for (auto& work : ready) work(true);
}

// Swapping both collections out under the lock leaves each call to one owner. The work and the
// rejections then run unlocked, because reject calls forget, which locks the mutex; forget finds
// nothing by then, as the set is already empty.
void MessageBridge::close() {
  std::vector<std::function<void(bool)>> waiting;
  std::set<std::shared_ptr<ChannelReply>> unanswered;
  {
    std::lock_guard lock(mutex_);
    gate_ = Gate::Closed;
    waiting.swap(deferred_);
    unanswered.swap(unanswered_);
  }
  for (auto& work : waiting) work(false);
  const std::string text = json_text(kClosingText);
  for (const auto& reply : unanswered) reply->reject(text);
}

void MessageBridge::forget(const ChannelReply* reply) {
  std::shared_ptr<ChannelReply> gone;  // released after the lock
  std::lock_guard lock(mutex_);
  for (auto it = unanswered_.begin(); it != unanswered_.end(); ++it) {
    if (it->get() == reply) {
      gone = *it;
      unanswered_.erase(it);
      break;
    }
  }
}

// The value goes into the message unquoted, so callers pass JSON text such as null or true;
// reply_error takes plain text and quotes it.
void MessageBridge::reply_value(std::int64_t id, std::string_view json_value) {
  settings_.post("{\"kind\":\"reply\",\"id\":" + std::to_string(id) + ",\"value\":" + std::string(json_value) + "}");
}

void MessageBridge::reply_error(std::int64_t id, std::string_view message) {
  settings_.post("{\"kind\":\"reply\",\"id\":" + std::to_string(id) + ",\"error\":" + json_text(message) + "}");
}

// Without an authorize function every operation passes. On a refusal this posts the error reply
// itself, so callers just return.
bool MessageBridge::authorized(std::string_view operation, std::int64_t id) {
  const auto& authorize = core_->config().authorize_shell_call;
  if (!authorize) return true;
  // Only the virtual origin's documents get this far.
  const auto verdict = authorize(operation, "main", true);
  if (verdict) return true;
  reply_error(id, verdict.error().message);
  return false;
}

void MessageBridge::receive(std::string_view message_json, std::string_view source) {
  // The origin and the size are checked before parsing, so a foreign or oversized message costs no
  // parse and gets no reply.
  if (!on_origin(source) || message_json.size() > kMaxMessageBytes) return;
  auto parsed = json::parse(message_json);
  if (!parsed || !parsed->is_object()) return;
  const json::Value* kind = parsed->find("kind");
  const std::string* kind_text = kind ? kind->as_string() : nullptr;
  if (!kind_text) return;
  if (*kind_text == "ready") {
    // A ready message carries no id, so a refusal is posted under id 0.
    if (authorized("event.listen", 0)) post_window_state();
    return;
  }
  const json::Value* id_value = parsed->find("id");
  const auto id = id_value ? id_value->as_i64() : std::nullopt;
  // Without an integer id no reply could be matched to its call, so the message is dropped in
  // silence; from here on, errors are reported to the page.
  if (!id) return;
  if (*kind_text == "invoke") {
    const json::Value* command = parsed->find("command");
    if (!command || !command->as_string()) return reply_error(*id, "invoke needs a command name");
    CommandPayload payload;
    // When bytes is present it wins and body is ignored.
    if (const json::Value* bytes = parsed->find("bytes")) {
      auto raw = bytes_of(*bytes);
      if (!raw) return reply_error(*id, "invoke: the bytes are not a list of bytes");
      payload = {CommandPayload::Kind::Raw, std::move(*raw)};
    } else {
      const json::Value* body = parsed->find("body");
      if (body && !body->as_string()) return reply_error(*id, "invoke: the body is not JSON text");
      // A missing or empty body stands for a call without arguments and becomes an empty JSON
      // object.
      payload = {CommandPayload::Kind::Json, body && !body->as_string()->empty() ? *body->as_string() : "{}"};
    }
    return invoke(*id, *command->as_string(), std::move(payload));
  }
  if (*kind_text == "emit") return emit(*id, *parsed);
  if (*kind_text == "window") {
    const json::Value* op = parsed->find("op");
    return window_op(*id, op && op->as_string() ? *op->as_string() : std::string());
  }
  reply_error(*id, "unknown message kind " + text::excerpt(*kind_text));
}

void MessageBridge::invoke(std::int64_t id, std::string command, CommandPayload payload) {
  call([this, self = shared_from_this(), id, command = std::move(command), payload = std::move(payload)](bool open) mutable {
    if (!open) return reply_error(id, kClosingText);
    auto reply = std::make_shared<ChannelReply>(weak_from_this(), id);
    {
      // The gate is checked again because it may have closed since call read it. Checking and
      // inserting under one lock means close either finds this reply in the set and rejects it, or
      // the call is refused here.
      std::lock_guard lock(mutex_);
      if (gate_ == Gate::Closed) return reply_error(id, kClosingText);
      unanswered_.insert(reply);
    }
    CommandCall call;
    call.name = command;
    call.payload = std::move(payload);
    call.reply = reply;
    call.window_label = "main";
    call.origin = std::string(kVirtualOrigin);
    // An exception becomes a rejection, so the page's call does not stay open. If the command had
    // already answered before throwing, the rejection has no effect.
    try {
      core_->deliver_command(std::move(call));
    } catch (const std::exception& e) {
      reply->reject(json_text("Command " + text::excerpt(command) + " failed: " + e.what()));
    } catch (...) {
      reply->reject(json_text("Command " + text::excerpt(command) + " failed"));
    }
  });
}

void MessageBridge::emit(std::int64_t id, const json::Value& message) {
  if (!authorized("event.emit_to", id)) return;
  const json::Value* target = message.find("target");
  const json::Value* event = message.find("event");
  if (!event || !event->as_string() || event->as_string()->empty()) return reply_error(id, "emit needs an event name");
  // A missing or null target, or "main", is accepted; any other value is refused and named in the
  // error.
  if (target && !target->is_null() && !(target->as_string() && *target->as_string() == "main"))
    return reply_error(id, "emit: there is no window " + text::excerpt(target->as_string() ? *target->as_string()
                                                                                          : json::write_compact(*target)));
  const json::Value* payload = message.find("payload");
  call([this, self = shared_from_this(), id, name = *event->as_string(),
        payload_json = payload ? json::write_compact(*payload) : std::string("null")](bool open) {
    if (!open) return reply_error(id, kClosingText);
    core_->deliver_page_event(name, payload_json);
    reply_value(id, "null");
  });
}

void MessageBridge::window_op(std::int64_t id, std::string op) {
  // Maps the page's operation names to the names the authorization check knows. A name outside the
  // table leaves operation empty and is refused before authorization is asked.
  static constexpr std::pair<std::string_view, std::string_view> kOperations[] = {
      {"minimize", "window.minimize"},   {"toggleMaximize", "window.toggle_maximize"},
      {"close", "window.close"},         {"isMaximized", "window.is_maximized"},
      {"startDragging", "window.start_dragging"}};
  std::string_view operation;
  for (const auto& [name, checked] : kOperations)
    if (name == op) operation = checked;
  if (operation.empty()) return reply_error(id, "unknown window operation " + text::excerpt(op));
  if (!authorized(operation, id)) return;
  call([this, self = shared_from_this(), id, op = std::move(op)](bool open) {
    if (!open) return reply_error(id, kClosingText);
    // Checked when the work runs, not when the message arrived, since the window may have closed
    // while the call waited.
    if (!core_->window_state("main")) return reply_error(id, "the window main is closed");
    if (op == "minimize") {
      (void)core_->window_operation("main", [](WindowState& w) { w.minimized = true; });
    } else if (op == "toggleMaximize") {
      (void)core_->window_operation("main", [](WindowState& w) { w.maximized = !w.maximized; });
    } else if (op == "close") {
      // Delivers a close request as a window event and does not change the window's state here.
      core_->deliver_window_event("main", WindowEventKind::CloseRequested);
    } else if (op == "startDragging") {
      if (settings_.start_dragging) settings_.start_dragging();
    }
    settle(*core_);
    // Read after settle, so the answer comes from the state as it is then; a window that has gone
    // by now counts as not maximized.
    if (op == "isMaximized") {
      const auto state = core_->window_state("main");
      return reply_value(id, state && state->maximized ? "true" : "false");
    }
    reply_value(id, "null");
  });
}

void MessageBridge::post_window_state() {
  if (auto main = core_->window_state("main"))
    settings_.post("{\"kind\":\"window\",\"payload\":" + window_json(*main) + "}");
}

std::optional<HttpResponse> MessageBridge::answer_request(
    std::string_view method, std::string_view uri, std::vector<std::pair<std::string, std::string>> headers) const {
  // An address off the origin gives nullopt, unlike an unknown path on it, which gets a 404.
  auto target = on_origin(uri);
  if (!target) return std::nullopt;
  HttpResponse response;
  const bool read = method == "GET" || method == "HEAD";
  if (!read) {
    response = text_response(405, "method not allowed");
  } else if (target->path == kBridgeScriptPath) {
    response.set_header("Cache-Control", "no-cache");
    response.set_content(std::string(bridge_script()), "text/javascript; charset=utf-8");
  } else if (target->path.starts_with(kAssetPrefix)) {
    HttpRequest request;
    request.method = "GET";
    request.path = target->path;
    request.headers = std::move(headers);
    response = machine_file_response(settings_.machine_files, core_->asset_scope(), request,
                                     std::string_view(target->path).substr(kAssetPrefix.size()));
  } else {
    const auto path = asset_path_of(target->path);
    std::optional<Asset> asset;
    // An invalid path, no asset source and an asset that is not found all end in the same 404.
    if (path && core_->config().asset) asset = core_->config().asset(*path);
    if (!asset) {
      response = text_response(404, "not found");
    } else {
      const std::string mime = asset->mime_type.empty() ? "application/octet-stream" : asset->mime_type;
      if (const auto& csp = core_->config().content_security_policy; !csp.empty())
        response.set_header("Content-Security-Policy", csp);
      if (mime.starts_with("text/html")) {
        // The message channel needs no token: the page gets the bridge alone.
        response.set_header("Cache-Control", "no-store");
        response.set_content(inject_bridge(asset->bytes, ""), mime);
      } else {
        response.set_content(std::move(asset->bytes), mime);
      }
    }
  }
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Referrer-Policy", "no-referrer");
  // HEAD takes the same route as GET, so its status and headers are set the same way; only the
  // body is dropped at the end.
  if (method == "HEAD") response.body.clear();
  return response;
}

}  // namespace kova::platform::shell
