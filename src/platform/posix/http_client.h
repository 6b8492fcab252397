#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http.h"

namespace kova::platform::posix {

// Debian's runtime library of libcurl (package libcurl4).
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

struct CurlFunctions;

// HTTP and HTTPS over libcurl. Only http and https are spoken, also after a redirect.
// libcurl is loaded by the first request (`library`, Debian's runtime library unless a
// caller names another); when it cannot be loaded, that request and every later one
// fail with the loader's text.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(std::string library = kCurlLibrary);
  ~CurlHttpClient() override;
  Result<std::unique_ptr<HttpResponse>> get(const HttpGet& request) override;

 private:
  Result<const CurlFunctions*> functions();
  std::string library_;
  std::mutex mutex_;
  std::optional<Result<std::unique_ptr<const CurlFunctions>>> loaded_;
};

}  // namespace kova::platform::posix
