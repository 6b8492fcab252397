// The end-to-end harness's control surface: what a person would do to the window
// and what only a test needs to see. Built into test builds only; behind the same
// token and header checks as everything else.
#include "json/writer.h"
#include "platform/shell/loopback_host_impl.h"

namespace kova::platform::shell {

#ifdef KOVA_TEST_CONTROL

namespace {

std::string label_in(const json::Value& body) {
  const json::Value* label = body.find("label");
  return label && label->as_string() ? *label->as_string() : "main";
}

std::optional<bool> flag(const json::Value& body, std::string_view key) {
  const json::Value* v = body.find(key);
  return v ? v->as_bool() : std::nullopt;
}

// Emits `count` events named `event` whose payloads are {"n": 0..count-1,
// "payload": <payload>}: a numbered run a test can check for holes and repeats.
bool emit_numbered(ShellCore& core, const std::string& event, std::uint64_t count, const json::Value& payload) {
  for (std::uint64_t n = 0; n < count; ++n) {
    json::Value numbered = json::Value::object();
    numbered.push("n", json::Value(n));
    numbered.push("payload", payload);
    if (!core.emit(event, json::write_compact(numbered))) return false;
  }
  return true;
}

}  // namespace

void LoopbackHost::Impl::add_test_routes() {
  // GET /__test/window?label=main -> the window's state
  add_route("GET", "/__test/window", false,
            [this](HttpRequest& request, std::string_view, const PageAnswer& answer) {
              const std::string label(request.param("label").value_or("main"));
              const auto state = core->window_state(label);
              if (!state) return answer.error(404, "no window " + label);
              answer.value(window_json(*state));
            });

  // POST /__test/window {"label"?, "visible"?, "minimized"?, "focused"?, "maximized"?,
  // "default_context_menus"?} -> the state once applied
  add_route("POST", "/__test/window", false,
            [this](HttpRequest& request, std::string_view, const PageAnswer& answer) {
              auto body = object_body(request);
              if (!body) return answer.error(400, body.error().message);
              auto held = std::make_shared<json::Value>(std::move(*body));
              when_open([this, held, answer](bool open) {
                if (!open) return answer.error(400, kClosingText);
                const std::string label = label_in(*held);
                const auto visible = flag(*held, "visible"), minimized = flag(*held, "minimized"),
                           focused = flag(*held, "focused"), maximized = flag(*held, "maximized"),
                           menus = flag(*held, "default_context_menus");
                if (!core->window_state(label)) return answer.error(404, "no window " + label);
                (void)core->window_operation(label, [=](WindowState& w) {
                  if (visible) w.visible = *visible;
                  if (minimized) w.minimized = *minimized;
                  if (focused) w.focused = *focused;
                  if (maximized) w.maximized = *maximized;
                  if (menus) w.default_context_menus = *menus;
                });
                settle(*core);
                const auto state = core->window_state(label);
                if (!state) return answer.error(404, "no window " + label);
                answer.value(window_json(*state));
              });
            });

  // POST /__test/event {"event", "payload"?, "count"?} -> pushed to every page as the
  // back end would; with a count, that many events whose payloads are
  // {"n": 0..count-1, "payload": <payload>}
  add_route("POST", "/__test/event", false,
            [this](HttpRequest& request, std::string_view, const PageAnswer& answer) {
              auto body = object_body(request);
              if (!body) return answer.error(400, body.error().message);
              const json::Value* event = body->find("event");
              if (!event || !event->as_string()) return answer.error(400, "needs an event name");
              const json::Value* payload = body->find("payload");
              const json::Value* count = body->find("count");
              if (!count) {
                if (!core->emit(*event->as_string(), payload ? json::write_compact(*payload) : "null"))
                  return answer.error(400, kClosingText);
                return answer.value("null");
              }
              if (!count->as_u64()) return answer.error(400, "count must be a whole number");
              if (!emit_numbered(*core, *event->as_string(), *count->as_u64(), payload ? *payload : json::Value()))
                return answer.error(400, kClosingText);
              answer.value("null");
            });

  // POST /__test/streams/cut -> every page's event stream ends, as when a connection
  // breaks; each page reconnects on its own. {"then_emit": {"event", "count",
  // "payload"?}} emits that many numbered events (as /__test/event does) before the
  // answer, while the pages are away.
  add_route("POST", "/__test/streams/cut", false,
            [this](HttpRequest& request, std::string_view, const PageAnswer& answer) {
              auto body = object_body(request);
              if (!body) return answer.error(400, body.error().message);
              stream->end_subscriptions();
              if (const json::Value* then = body->find("then_emit")) {
                const json::Value* event = then->find("event");
                const json::Value* count = then->find("count");
                if (!event || !event->as_string() || !count || !count->as_u64())
                  return answer.error(400, "then_emit needs an event and a count");
                const json::Value* payload = then->find("payload");
                if (!emit_numbered(*core, *event->as_string(), *count->as_u64(),
                                   payload ? *payload : json::Value()))
                  return answer.error(400, kClosingText);
              }
              answer.value("null");
            });

  // GET /__test/emitted -> [{"event", "payload"}] every event pages sent, in order
  add_route("GET", "/__test/emitted", false,
            [this](HttpRequest&, std::string_view, const PageAnswer& answer) {
              json::Value out = json::Value::array();
              {
                std::lock_guard lock(emitted_mutex);
                for (const auto& [event, payload] : emitted) {
                  json::Value entry = json::Value::object();
                  entry.push("event", json::Value(event));
                  entry.push("payload", payload);
                  out.push_back(std::move(entry));
                }
              }
              answer.value(json::write_compact(out));
            });

  // POST /__test/machine {"op", ...} -> the simulated machine's answer
  add_route("POST", "/__test/machine", false,
            [this](HttpRequest& request, std::string_view, const PageAnswer& answer) {
              if (!settings.machine_control) return answer.error(404, "no machine control");
              answer.value(settings.machine_control(request.body));
            });

  // POST /__test/asset_scope {"refuse_grants": text | null} -> {"refusing": text | null}:
  // the web view refuses every later grant with that text (null: it grants again).
  // GET /__test/asset_scope?path=P -> {"allowed": bool}
  add_route("POST", "/__test/asset_scope", false,
            [this](HttpRequest& request, std::string_view, const PageAnswer& answer) {
              auto body = object_body(request);
              if (!body) return answer.error(400, body.error().message);
              if (const json::Value* refuse = body->find("refuse_grants")) {
                if (!refuse->is_null() && !refuse->as_string()) return answer.error(400, "refuse_grants must be a text or null");
                core->file_scope().refuse_grants(refuse->as_string() ? std::optional(*refuse->as_string()) : std::nullopt);
              }
              const auto refusing = core->file_scope().refusing();
              json::Value out = json::Value::object();
              out.push("refusing", refusing ? json::Value(*refusing) : json::Value());
              answer.value(json::write_compact(out));
            });
  add_route("GET", "/__test/asset_scope", false,
            [this](HttpRequest& request, std::string_view, const PageAnswer& answer) {
              json::Value out = json::Value::object();
              out.push("allowed", json::Value(core->asset_scope().allows(request.param("path").value_or(""))));
              answer.value(json::write_compact(out));
            });

  // POST /__test/close {"label"?} -> {"closed": bool} once the request was handled
  add_route("POST", "/__test/close", false,
            [this](HttpRequest& request, std::string_view, const PageAnswer& answer) {
              auto body = object_body(request);
              if (!body) return answer.error(400, body.error().message);
              const std::string label = label_in(*body);
              when_open([this, label, answer](bool open) {
                if (!open) return answer.error(400, kClosingText);
                if (!core->window_state(label)) return answer.error(404, "no window " + label);
                core->deliver_window_event(label, WindowEventKind::CloseRequested);
                settle(*core);
                json::Value closed = json::Value::object();
                closed.push("closed", json::Value(!core->window_state(label)));
                answer.value(json::write_compact(closed));
              });
            });
}

#else

void LoopbackHost::Impl::add_test_routes() {}

#endif

}  // namespace kova::platform::shell
