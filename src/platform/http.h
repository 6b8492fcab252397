#pragma once
// One HTTP GET with its body read piece by piece: redirects are followed, the
// connection has a time limit and so has the whole request, and the reader decides
// between two reads whether it wants more (dropping the response ends the transfer).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"

namespace kova::platform {

// The most one read of a body hands back.
inline constexpr std::size_t kHttpReadLimit = 128 * 1024;

struct HttpGet {
  std::string url;
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds total_timeout{900'000};
};

// A response whose headers have arrived (after the last redirect).
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual std::uint32_t status() const = 0;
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
};

}  // namespace kova::platform
