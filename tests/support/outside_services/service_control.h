#pragma once
// One control request to the outside services of a machine root (JSON in, JSON out):
//   {"op": "fault", "method"?, "path" (a trailing "*" matches a prefix), "times"?,
//    "answer": {status, body, headers, delay_ms, pause_ms, piece_bytes, truncate_after,
//               content_length, redirect, drop, pad_to, held_until, drop_headers, flip_byte}}:
//    the next matching requests (all of them without "times") get this answer; absent
//    fields keep the normal one; "headers" replace a page's own headers of the same
//    name, "drop_headers": [name] leaves them out, "flip_byte": n changes bit 0 of byte n;
//    "held_until": NAME keeps the answer back until a release of NAME (at most 60 s)
//   {"op": "release", "name"}: lets the answers held until NAME go, now and later
//   {"op": "faults", "clear": true}: no fault stays armed
//   {"op": "log", "clear"?: true} → {"requests": [{host, method, path, query, headers, body}]}
//   {"op": "tls", "host", "certificate": "valid" | "wrong_name" | "untrusted"}
//   {"op": "account", ...}, {"op": "sessions"}: the auth API's accounts and sessions
//    (auth_api.h); a fault without "status" on an auth path delays the API's own answer
//   {"op": "publish", ...}, {"op": "place_component", ...}: the update site (update_site.h)
#include <string>

#include "core/result.h"
#include "json/value.h"

namespace kova::outside {

Result<json::Value> run_control_request(const std::string& folder, const json::Value& request);

}  // namespace kova::outside
