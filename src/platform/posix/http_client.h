#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"

namespace kova::platform::posix {

// Debian's runtime library of libcurl (package libcurl4).
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

struct CurlFunctions;

// Where a request's host is really reached, for a machine whose network plays outside
// hosts on loopback: "HOST:PORT:ADDRESS:PORT" entries (CURLOPT_CONNECT_TO) and the PEM
// roots its TLS trusts in place of the system's. The URL and every check stay as
// they are.
struct CurlRouting {
  std::vector<std::string> connect_to;
  std::string trusted_roots_pem;
};

// HTTP and HTTPS over libcurl. Only http and https are spoken, also after a redirect.
// libcurl is loaded by the first request (`library`, Debian's runtime library unless a
// caller names another); when it cannot be loaded, that request and every later one
// fail with the loader's text.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(std::string library = kCurlLibrary);
  ~CurlHttpClient() override;
  Result<std::unique_ptr<HttpResponse>> get(const HttpGet& request) override;
  Result<std::unique_ptr<HttpResponse>> send(const HttpRequest& request) override;
  Result<std::unique_ptr<HttpResponse>> send_routed(const HttpRequest& request, const CurlRouting& routing);

 private:
  Result<const CurlFunctions*> functions();
  Result<std::unique_ptr<HttpResponse>> start_request(const HttpRequest& request, const CurlRouting* routing);
  std::string library_;
  std::mutex mutex_;
  std::optional<Result<std::unique_ptr<const CurlFunctions>>> loaded_;
};

}  // namespace kova::platform::posix
