#pragma once
#include <memory>
#include <mutex>

#include "platform/http.h"

namespace kova::platform::win32 {

// HTTP and HTTPS through WinHTTP, one session per request, run asynchronously so a
// cancel token or deadline ends it within a slice. Only http and https are spoken;
// a download's GET follows redirects (at most 10, never from https to http), the
// general request follows none unless asked; certificates and host names are checked
// as the system checks them, over TLS 1.2 or later. Dropping a response closes its
// request, which ends the transfer.
struct WinHttpApi;

// WinHTTP is loaded from the system directory by the first request; when it cannot
// be loaded, that request and every later one fail with the loader's text.
class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient();
  ~WinHttpClient() override;
  Result<std::unique_ptr<HttpResponse>> get(const HttpGet& request) override;
  Result<std::unique_ptr<HttpResponse>> send(const HttpRequest& request) override;

 private:
  struct Loaded;
  Result<const WinHttpApi*> api();
  std::mutex mutex_;
  std::unique_ptr<Loaded> loaded_;
};

}  // namespace kova::platform::win32
