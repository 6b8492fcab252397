#pragma once
// What the outside services keep between requests, in ROOT/outside-services/: the
// armed faults, each host's certificate choice and the request log. Every reader and
// writer holds the folder's lock, so the server and a control request run apart.
#include <functional>
#include <string>

#include "core/result.h"
#include "json/value.h"

namespace kova::outside {

struct ServiceState {
  json::Value faults = json::Value::array();  // [{method?, path, times?, answer}]
  json::Value tls = json::Value::object();     // host -> "valid" | "wrong_name" | "untrusted"
  json::Value log = json::Value::array();      // [{host, method, path, query, headers, body}]
  json::Value auth = json::Value::object();    // {accounts: {name: password}, sessions: [...]}
};

// Runs `change` on the state under the lock and keeps what it leaves.
Result<void> with_service_state(const std::string& folder, const std::function<void(ServiceState&)>& change);

}  // namespace kova::outside
