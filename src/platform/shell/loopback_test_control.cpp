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

}  // namespace

void LoopbackHost::Impl::add_test_routes() {
  // GET /__test/window?label=main -> the window's state
  server.Get("/__test/window",
             [this](const httplib::Request& request, httplib::Response& response) {
               const std::string label =
                   request.has_param("label") ? request.get_param_value("label") : "main";
               const auto state = core->window_state(label);
               if (!state) return answer_error(response, 404, "no window " + label);
               answer_value(response, window_json(*state));
             });

  // POST /__test/window {"label"?, "visible"?, "minimized"?, "focused"?, "maximized"?,
  // "default_context_menus"?} -> the state once applied
  server.Post("/__test/window", [this](const httplib::Request& request,
                                       httplib::Response& response) {
    auto body = object_body(request);
    if (!body) return answer_error(response, 400, body.error().message);
    if (!wait_open()) return answer_error(response, 400, "the application is closing");
    const std::string label = label_in(*body);
    auto flag = [&](std::string_view key) -> std::optional<bool> {
      const json::Value* v = body->find(key);
      return v ? v->as_bool() : std::nullopt;
    };
    const auto visible = flag("visible"), minimized = flag("minimized"), focused = flag("focused"),
               maximized = flag("maximized"), menus = flag("default_context_menus");
    if (!core->window_state(label)) return answer_error(response, 404, "no window " + label);
    (void)core->window_operation(label, [=](WindowState& w) {
      if (visible) w.visible = *visible;
      if (minimized) w.minimized = *minimized;
      if (focused) w.focused = *focused;
      if (maximized) w.maximized = *maximized;
      if (menus) w.default_context_menus = *menus;
    });
    settle(*core);
    const auto state = core->window_state(label);
    if (!state) return answer_error(response, 404, "no window " + label);
    answer_value(response, window_json(*state));
  });

  // POST /__test/event {"event", "payload"} -> pushed to every page as the back end would
  server.Post(
      "/__test/event", [this](const httplib::Request& request, httplib::Response& response) {
        auto body = object_body(request);
        if (!body) return answer_error(response, 400, body.error().message);
        const json::Value* event = body->find("event");
        if (!event || !event->as_string())
          return answer_error(response, 400, "needs an event name");
        const json::Value* payload = body->find("payload");
        if (!core->emit(*event->as_string(), payload ? json::write_compact(*payload) : "null"))
          return answer_error(response, 400, "the application is closing");
        answer_value(response, "null");
      });

  // GET /__test/emitted -> [{"event", "payload"}] every event pages sent, in order
  server.Get("/__test/emitted", [this](const httplib::Request&, httplib::Response& response) {
    std::string out = "[";
    std::lock_guard lock(emitted_mutex);
    for (std::size_t i = 0; i < emitted.size(); ++i) {
      if (i) out += ",";
      out += "{\"event\":" + json::write_compact(json::Value(emitted[i].first)) +
             ",\"payload\":" + emitted[i].second + "}";
    }
    out += "]";
    answer_value(response, std::move(out));
  });

  // POST /__test/machine {"op", ...} -> the simulated machine's answer
  server.Post("/__test/machine", [this](const httplib::Request& request, httplib::Response& response) {
    if (!settings.machine_control) return answer_error(response, 404, "no machine control");
    answer_value(response, settings.machine_control(request.body));
  });

  // POST /__test/close {"label"?} -> {"closed": bool} once the request was handled
  server.Post("/__test/close", [this](const httplib::Request& request,
                                      httplib::Response& response) {
    auto body = object_body(request);
    if (!body) return answer_error(response, 400, body.error().message);
    if (!wait_open()) return answer_error(response, 400, "the application is closing");
    const std::string label = label_in(*body);
    if (!core->window_state(label)) return answer_error(response, 404, "no window " + label);
    core->deliver_window_event(label, WindowEventKind::CloseRequested);
    settle(*core);
    answer_value(response, core->window_state(label) ? "{\"closed\":false}" : "{\"closed\":true}");
  });
}

#else

void LoopbackHost::Impl::add_test_routes() {}

#endif

}  // namespace kova::platform::shell
