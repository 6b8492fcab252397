#include "platform/sim/security/data_protection_control.h"

#include "platform/sim/security/sim_data_protection.h"
#include "storage/base64.h"

namespace kova::platform::sim {

Result<json::Value> apply_dpapi_request(SimMachine& machine, const json::Value& request) {
  const json::Value* plain = request.find("protect");
  const json::Value* user = request.find("user");
  if (!plain || !plain->as_string() || !user || !user->as_string() || user->as_string()->empty())
    return fail("dpapi needs \"protect\" (text) and \"user\" (a user name)");
  const std::string blob = protect_for_user(machine, *user->as_string(), *plain->as_string());
  return json::Value::object({{"blob", json::Value(storage::base64_encode(blob))}});
}

}  // namespace kova::platform::sim
