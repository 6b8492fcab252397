#pragma once
#include "platform/http.h"

namespace kova::platform::posix {

// HTTP and HTTPS over libcurl. Only http and https are spoken, also after a redirect.
class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient();
  Result<std::unique_ptr<HttpResponse>> get(const HttpGet& request) override;
};

}  // namespace kova::platform::posix
