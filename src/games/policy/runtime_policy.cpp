/*
 * Ties RuntimePolicy to the JSON library's writers and decoder, so its one field list serves both
 * layouts and the reading.
 */
#include "games/policy/runtime_policy.h"

namespace kova::games {

std::string serialize_runtime_policy(const RuntimePolicy& policy) { return json::to_pretty(policy); }

std::string encode_runtime_policy_reply(const RuntimePolicy& policy) { return json::to_compact(policy); }

Result<RuntimePolicy> runtime_policy_from_value(const json::Value& value) {
  return json::decode_value<RuntimePolicy>(value);
}

}  // namespace kova::games
