#pragma once
// What the front end asks of the account: the record under the `account` command's
// "request" key, read strictly ("action" names the variant; every field required,
// no other member, none given twice).
#include <string>
#include <string_view>
#include <variant>

#include "account/secret_text.h"
#include "core/result.h"
#include "json/record.h"
#include "json/tagged_union.h"

namespace kova::json {
// Read only: a secret is never written back out.
template <>
struct Codec<account::SecretText> {
  static Decoded<account::SecretText> decode(const Value& v) {
    auto text = Codec<std::string>::decode(v);
    if (!text) return std::unexpected(std::move(text.error()));
    return account::SecretText(std::move(*text));
  }
};
}  // namespace kova::json

namespace kova::account {

struct StatusRequest {
  static constexpr std::string_view json_tag = "status";
  static auto json_record() { return json::strict_record<StatusRequest>("variant AccountRequest::Status"); }
};

struct LoginRequest {
  static constexpr std::string_view json_tag = "login";
  std::string account;
  SecretText password;
  bool remember_password = false;
  bool auto_login = false;
  static auto json_record() {
    using L = LoginRequest;
    return json::strict_record<L>("variant AccountRequest::Login", json::field("account", &L::account),
                                  json::field("password", &L::password),
                                  json::aliased(json::field("remember_password", &L::remember_password),
                                                "rememberPassword"),
                                  json::aliased(json::field("auto_login", &L::auto_login), "autoLogin"));
  }
};

struct RegisterRequest {
  static constexpr std::string_view json_tag = "register";
  std::string account;
  SecretText password;
  SecretText confirm_password;
  static auto json_record() {
    using R = RegisterRequest;
    return json::strict_record<R>("variant AccountRequest::Register", json::field("account", &R::account),
                                  json::field("password", &R::password),
                                  json::aliased(json::field("confirm_password", &R::confirm_password),
                                                "confirmPassword"));
  }
};

struct LogoutRequest {
  static constexpr std::string_view json_tag = "logout";
  static auto json_record() { return json::strict_record<LogoutRequest>("variant AccountRequest::Logout"); }
};

using AccountRequest = std::variant<StatusRequest, LoginRequest, RegisterRequest, LogoutRequest>;

// The request under "request" in the command's arguments; the failure is the
// reader's message (the command names the argument and itself around it).
Result<AccountRequest> deserialize_account_request(const json::Value& arguments);

}  // namespace kova::account

namespace kova::json {
template <>
struct TaggedUnion<account::AccountRequest> {
  static constexpr std::string_view name = "AccountRequest";
  static constexpr std::string_view tag = "action";
};
}  // namespace kova::json
