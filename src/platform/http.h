#pragma once
// One HTTP request with its body read piece by piece: the connection has a time limit
// and so has the whole request, and the reader decides between two reads whether it
// wants more (dropping the response ends the transfer). A GET of a download follows
// redirects; the general request follows none unless asked, speaks HTTPS only unless
// told otherwise, and ends within 100 ms of its cancel token, its stop token or its
// deadline.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace kova::platform {

// The most one read of a body hands back.
inline constexpr std::size_t kHttpReadLimit = 128 * 1024;

struct HttpGet {
  std::string url;
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds total_timeout{900'000};
  // Requested when the process ends: the transfer ends within 100 ms, failing with
  // the class "cancelled".
  std::stop_token stop;
};

// The failure classes a request's Error carries in `code`; no failure text holds the
// request's URL.
namespace http_failure {
inline constexpr const char* kTimeout = "network_timeout";
// No connection: the name does not resolve, the peer refuses, TLS does not agree.
inline constexpr const char* kConnectFailed = "network_connect_failed";
// The body broke off after the headers had come.
inline constexpr const char* kResponseReadFailed = "network_response_read_failed";
inline constexpr const char* kRequestFailed = "network_request_failed";
inline constexpr const char* kCancelled = "cancelled";
}  // namespace http_failure

// Raised once by whoever gives up on a transfer; the transfer ends within 100 ms.
class HttpCancel {
 public:
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds total_timeout{900'000};
  bool follow_redirects = false;
  bool https_only = true;
  std::shared_ptr<const HttpCancel> cancel;
  // Requested when the process ends (or whoever holds its source gives up): the
  // transfer ends as at a cancel, with the same failure class.
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Whether the request's cancel token or its stop token has been raised.
inline bool http_request_stopped(const std::shared_ptr<const HttpCancel>& cancel, const std::stop_token& stop) {
  return (cancel && cancel->cancelled()) || stop.stop_requested();
}

// The standard reason phrase of a status; "<unknown status code>" for one without.
std::string_view http_reason_phrase(std::uint32_t status);

// A response whose headers have arrived (after the last redirect).
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual std::uint32_t status() const = 0;
  std::string_view reason_phrase() const { return http_reason_phrase(status()); }
  // The value of the first header of that name (compared without case); nullopt when
  // the response has none.
  virtual std::optional<std::string> header(std::string_view) const { return std::nullopt; }
  // The Content-Length header; nullopt when the response has none.
  virtual std::optional<std::uint64_t> content_length() const = 0;
  // Waits for body bytes and hands back up to min(bytes.size(), kHttpReadLimit) of
  // them; 0 once the body has ended. A broken or timed-out transfer fails with the
  // client's text.
  virtual Result<std::size_t> read(std::span<char> bytes) = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and waits for the final response's headers; a transport
  // failure (name, connection, TLS, time limit, too many redirects) fails with the
  // client's text. A status of 400 or more is a response like any other.
  virtual Result<std::unique_ptr<HttpResponse>> get(const HttpGet& request) = 0;
  // The general request; a failure carries its class in Error.code. A client that has
  // no general form answers every request as failed.
  virtual Result<std::unique_ptr<HttpResponse>> send(const HttpRequest&) {
    return fail("HTTP 请求失败", http_failure::kRequestFailed);
  }
};

}  // namespace kova::platform
