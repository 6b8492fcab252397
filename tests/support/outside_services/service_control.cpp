#include "support/outside_services/service_control.h"

#include <filesystem>

#include "support/outside_services/auth_api.h"
#include "support/outside_services/community_api.h"
#include "support/outside_services/service_state.h"
#include "support/outside_services/update_site.h"

namespace kova::outside {

using json::Value;

Result<Value> run_control_request(const std::string& folder, const Value& request) {
  const Value* op_value = request.find("op");
  const std::string* op = op_value ? op_value->as_string() : nullptr;
  if (!op) return fail("a control request needs an \"op\"");
  Value answer = Value::object({{"done", Value(true)}});
  if (*op == "fault") {
    const Value* path = request.find("path");
    const Value* given = request.find("answer");
    if (!path || !path->as_string() || !given || !given->as_object())
      return fail("a fault needs \"path\" and an \"answer\" object");
    Value fault = Value::object();
    if (const Value* method = request.find("method")) fault.push("method", *method);
    fault.push("path", *path);
    if (const Value* times = request.find("times")) fault.push("times", *times);
    fault.push("answer", *given);
    auto kept = with_service_state(folder, [&](ServiceState& s) { s.faults.push_back(fault); });
    if (!kept) return std::unexpected(kept.error());
    return answer;
  }
  if (*op == "faults") {
    auto kept = with_service_state(folder, [](ServiceState& s) { s.faults = Value::array(); });
    if (!kept) return std::unexpected(kept.error());
    return answer;
  }
  if (*op == "log") {
    const Value* clear = request.find("clear");
    Value requests;
    auto kept = with_service_state(folder, [&](ServiceState& s) {
      requests = s.log;
      if (clear && clear->as_bool() == true) s.log = Value::array();
    });
    if (!kept) return std::unexpected(kept.error());
    return Value::object({{"requests", std::move(requests)}});
  }
  if (*op == "tls") {
    const Value* host = request.find("host");
    const Value* certificate = request.find("certificate");
    const std::string* choice = certificate ? certificate->as_string() : nullptr;
    if (!host || !host->as_string() || !choice ||
        (*choice != "valid" && *choice != "wrong_name" && *choice != "untrusted"))
      return fail("tls needs \"host\" and \"certificate\": \"valid\", \"wrong_name\" or \"untrusted\"");
    auto kept = with_service_state(folder, [&](ServiceState& s) {
      Value tls = Value::object();
      for (const json::Member& m : *s.tls.as_object())
        if (m.key != *host->as_string()) tls.push(m.key, m.value);
      tls.push(*host->as_string(), Value(*choice));
      s.tls = std::move(tls);
    });
    if (!kept) return std::unexpected(kept.error());
    return answer;
  }
  if (*op == "release") {
    const Value* name = request.find("name");
    if (!name || !name->as_string() || !is_release_name(*name->as_string()))
      return fail("release needs a \"name\" of letters, digits and '-'");
    if (!mark_released(folder, *name->as_string())) return fail("cannot mark " + *name->as_string() + " released");
    return answer;
  }
  if (*op == "community") return seed_community(folder, request);
  if (*op == "account") return run_account_control(folder, request);
  if (*op == "sessions") return list_sessions(folder);
  if (*op == "publish") {
    const Value* channel = request.find("channel");
    if (channel && channel->as_string() && *channel->as_string() == "app") return publish_app(folder, request);
    return publish_component(folder, request);
  }
  if (*op == "place_component") return place_component(std::filesystem::path(folder).parent_path().string(), request);
  return fail("unknown op \"" + *op + "\"");
}

}  // namespace kova::outside
