#pragma once
// The account stand-in's steps: what the account commands will do with the service
// client, the device identity, the account state and the request records, driven from
// a script until those commands exist. Each step is an object {"op", ...} and gets one
// answer, {"value": V} or {"error": {"message", "unauthorized", "retryable"}}:
//   resolve_account_endpoint {account?}      → the serialized endpoint, or null
//   join_account_url {account?, path}        → the absolute URL
//   request {account?, method, path, body?, bearer?, reader: "account" | "session"}
//       → the reply's JSON value, or {"accessToken", "refreshToken"}
//   read_service_error_message {value}       → text or null
//   build_device_identity                    → {"deviceId", "legacyDeviceId"}
//   read_smbios_device_id {base64}           → the device id
//   new_account_state                        → {"client_instance"}
//   serialize_account_session_state {configured, account?, message} → the view
//   deserialize_account_request {args} / deserialize_community_request {args}
//       → {"action": the variant read}
//   check_community_request {request}       → null once the limits pass
//   save_credentials {account, password}     → null once saved (remembered, for the
//       shipped service)
//   login {user, password, remember_password?} → null once signed in; nothing is
//       released
//   login_then_session_step {user, password} → null once signed in and the session
//       confirmed (or renewed) as before a request; nothing is released
//   sim {request}                            → the machine control's answer
// "account" is the account section of the configuration (absent: the shipped one).
// A step of no such form fails the whole script.
#include <functional>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"

namespace kova::testing {

struct AccountDrive {
  platform::Platform& platform;
  // Answers a machine-control request (JSON text in, JSON text out).
  std::function<std::string(const std::string&)> control;
};

Result<json::Value> run_account_script(AccountDrive& drive, const json::Value& script);

}  // namespace kova::testing
