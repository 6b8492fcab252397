#include "account/account_http.h"

#include "account/protected_file.h"
#include "core/text.h"

namespace kova::account {

Result<AccountHttpClient> build_account_http_client(platform::HttpClient& http, std::stop_token ending,
                                                    std::shared_ptr<const platform::HttpCancel> leaving) {
  return AccountHttpClient(http, std::move(ending), std::move(leaving));
}

Result<std::unique_ptr<platform::HttpResponse>> AccountHttpClient::send(const platform::HttpRequest& request) {
  const bool stops = !request.stop.stop_possible() && ending_.stop_possible();
  const bool cancels = !request.cancel && leaving_;
  if (!stops && !cancels) return http_.send(request);
  platform::HttpRequest ended = request;
  if (stops) ended.stop = ending_;
  if (cancels) ended.cancel = leaving_;
  return http_.send(ended);
}

platform::HttpRequest account_http_request(std::string method, std::string url, std::optional<std::string> json_body,
                                           const SecretText* bearer) {
  platform::HttpRequest request;
  request.method = std::move(method);
  // The endpoint was checked to be HTTPS, or plain HTTP to a loopback host the
  // configuration allows; no redirect can take the request elsewhere.
  request.https_only = !text::ascii_lower(url.substr(0, 5)).starts_with("http:");
  request.url = std::move(url);
  request.follow_redirects = false;
  request.connect_timeout = kAccountRequestLimit;
  request.total_timeout = kAccountRequestLimit;
  request.user_agent = "Kova";
  if (json_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(*json_body);
  }
  if (bearer) request.headers.emplace_back("Authorization", "Bearer " + std::string(bearer->reveal()));
  return request;
}

std::string renewal_request_body(const SecretText& refresh_token) {
  std::string body = "{\"refreshToken\":";
  append_json_string(body, refresh_token.reveal());
  body += '}';
  return body;
}

}  // namespace kova::account
