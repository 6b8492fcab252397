#pragma once
// The HTTP side of every account-service request: the client with its fixed settings
// (no redirect followed, 15 s for the whole request, certificates verified), and the
// request form of one call (JSON body, Bearer token of the session it acts for).
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "account/secret_text.h"
#include "core/result.h"
#include "platform/http.h"

namespace kova::account {

inline constexpr std::chrono::seconds kAccountRequestLimit{15};

class AccountHttpClient {
 public:
  AccountHttpClient(platform::HttpClient& http, std::stop_token ending,
                    std::shared_ptr<const platform::HttpCancel> leaving)
      : http_(http), ending_(std::move(ending)), leaving_(std::move(leaving)) {}
  // The request sent as it is, stopped at the client's ending and cancelled at its
  // leaving unless it has a stop or cancel of its own; a failure carries the HTTP
  // client's class.
  Result<std::unique_ptr<platform::HttpResponse>> send(const platform::HttpRequest& request);

 private:
  platform::HttpClient& http_;
  std::stop_token ending_;
  std::shared_ptr<const platform::HttpCancel> leaving_;
};

// "无法初始化账号服务连接。" when no client can be had. `ending` (the process's
// ending) and `leaving` (the exit's release) end the requests it sends; neither for
// the exit's own release.
Result<AccountHttpClient> build_account_http_client(platform::HttpClient& http, std::stop_token ending = {},
                                                    std::shared_ptr<const platform::HttpCancel> leaving = nullptr);

// One call: `method` to `url` (from join_account_url), the body sent as
// "application/json" when there is one, "Authorization: Bearer ..." for a session.
platform::HttpRequest account_http_request(std::string method, std::string url, std::optional<std::string> json_body,
                                           const SecretText* bearer);

// The renewal request's body: {"refreshToken": ...}.
std::string renewal_request_body(const SecretText& refresh_token);

}  // namespace kova::account
