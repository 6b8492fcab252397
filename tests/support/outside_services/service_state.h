#pragma once
// What the outside services keep between requests, in ROOT/outside-services/: the
// armed faults, each host's certificate choice and the request log. Every reader and
// writer holds the folder's lock, so the server and a control request run apart.
#include <functional>
#include <string>
#include <string_view>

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

// Held answers: a release is a marker file beside the state, so a server that waits
// on one sees it without taking the state's lock.
bool is_release_name(std::string_view name);
bool mark_released(const std::string& folder, std::string_view name);
bool is_released(const std::string& folder, std::string_view name);

}  // namespace kova::outside
