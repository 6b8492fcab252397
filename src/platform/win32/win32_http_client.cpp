/*
 * Turns an HttpRequest into a prepared WinHTTP request and hands it to start_winhttp_transfer,
 * which produces the response. get() only converts its argument and goes through send(). Each send
 * opens its own session, connection and request handle, while the loaded WinHTTP entry points are
 * shared by all sends of one client, under a mutex. Address, scheme and headers are checked before
 * any handle is opened, and the TLS and redirect rules are set before the exchange is handed over.
 */
#include "platform/win32/win32_http_client.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "platform/http_download_request.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/winhttp_library.h"
#include "platform/win32/winhttp_transfer.h"

namespace kova::platform::win32 {
namespace {

// Applies only to requests that follow redirects; the others have following switched off
// altogether.
constexpr DWORD kMaxHttpRedirects = 10;

// Failures before anything is sent; no text holds the URL.
std::unexpected<Error> refuse(std::string message) {
  return fail(std::move(message), http_failure::kRequestFailed);
}

// Call it straight after the failed call, since a later Windows call may overwrite the thread's
// last error. In a return statement it runs before the local handles are closed.
std::unexpected<Error> refuse_last() { return refuse(winhttp_text(GetLastError())); }

// The lower bound is 1 because WinHTTP takes a timeout of 0 as no limit at all; the upper one is
// the largest int. So 0 ms becomes 1, and 3,000,000,000 ms becomes 2,147,483,647 instead of
// wrapping to a negative number.
int winhttp_ms(std::chrono::milliseconds ms) {
  return static_cast<int>(std::clamp<long long>(ms.count(), 1, 0x7FFFFFFF));
}

struct UrlParts {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query
};

Result<UrlParts> crack_url(const WinHttpApi& api, const std::string& url) {
  const std::wstring wide_url = wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks WinHTTP to point into wide_url instead of copying. The
  // parts are therefore copied into UrlParts before wide_url goes out of scope.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!api.crack_url(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) return refuse_last();
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return refuse("HTTP 请求失败：不支持的协议");
  UrlParts out;
  out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  out.port = parts.nPort;
  out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query comes back apart from the path: for a URL ending in /a?b=1 the path is /a and the
  // extra part ?b=1, joined again here because open_request takes both as one string.
  if (parts.lpszExtraInfo) out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (out.path.empty()) out.path = L"/";
  return out;
}

// The request's own header lines. A name or value that would end its line early is
// refused: it would add headers nobody asked for.
Result<std::wstring> header_lines(const HttpRequest& request) {
  std::string lines;
  for (const auto& [name, value] : request.headers) {
    for (const std::string_view part : {std::string_view(name), std::string_view(value)})
      if (part.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return refuse("HTTP 请求失败：请求头含有换行");
    // Each header ends in CR LF, so Accept with the value text/html adds "Accept: text/html\r\n".
    // Without headers the result is an empty string.
    lines += name + ": " + value + "\r\n";
  }
  return wide(lines);
}

InternetHandle open_winhttp_session(const WinHttpApi& api, const std::string& user_agent) {
  const std::wstring agent = wide(user_agent);
  // The system's proxy settings (automatic where the system has them).
  HINTERNET session = api.open(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  // A system that does not know the automatic proxy type refuses the first open; the second falls
  // back to the default proxy settings. If both fail, the returned handle is empty and the caller
  // reports the last error.
  if (!session)
    session = api.open(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  return InternetHandle(api, session);
}

// TLS 1.2 or later; the certificate and host-name checks are WinHTTP's own, never
// relaxed.
Result<void> require_modern_tls(const WinHttpApi& api, HINTERNET session) {
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (api.set_option(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) return {};
  // A system without TLS 1.3 takes 1.2 alone.
  protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  if (api.set_option(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) return {};
  return refuse_last();
}

// A request that must not follow redirects fails when that cannot be set.
Result<void> set_redirects(const WinHttpApi& api, HINTERNET request, bool follow) {
  // Even when redirects are followed, one from HTTPS down to HTTP is not, so a request that began
  // encrypted stays so.
  DWORD policy = follow ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                        : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!api.set_option(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy)) return refuse_last();
  if (!follow) return {};
  DWORD redirects = kMaxHttpRedirects;
  api.set_option(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
  return {};
}

}  // namespace

struct WinHttpClient::Loaded {
  // Keeps the outcome of loading, success or failure, so a failed load is remembered and not tried
  // again by the same client.
  Result<WinHttpApi> api;
};

WinHttpClient::WinHttpClient() = default;
WinHttpClient::~WinHttpClient() = default;

// The lock makes simultaneous first calls load the library once. The pointer refers into loaded_,
// so it must not outlive the client.
Result<const WinHttpApi*> WinHttpClient::api() {
  std::lock_guard lock(mutex_);
  if (!loaded_) loaded_ = std::make_unique<Loaded>(Loaded{load_winhttp()});
  if (!loaded_->api) return std::unexpected(loaded_->api.error());
  return &*loaded_->api;
}

Result<std::unique_ptr<HttpResponse>> WinHttpClient::get(const HttpGet& request) {
  return send(download_request(request));
}

Result<std::unique_ptr<HttpResponse>> WinHttpClient::send(const HttpRequest& request) {
  // Taken before any other work, so loading the library and preparing the request count against
  // the total time. With a total timeout of 30 s and a caller's deadline 5 s away, the deadline
  // wins.
  auto deadline = std::chrono::steady_clock::now() + request.total_timeout;
  if (request.deadline) deadline = std::min(deadline, *request.deadline);
  auto loaded = api();
  if (!loaded) return refuse(loaded.error().message);
  const WinHttpApi& api = **loaded;
  auto url = crack_url(api, request.url);
  if (!url) return std::unexpected(url.error());
  if (request.https_only && !url->secure) return refuse("HTTP 请求失败：只允许 HTTPS 地址");
  auto headers = header_lines(request);
  if (!headers) return std::unexpected(headers.error());
  InternetHandle session = open_winhttp_session(api, request.user_agent);
  if (!session) return refuse_last();
  if (auto tls = require_modern_tls(api, session.get()); !tls) return std::unexpected(tls.error());
  const int connect_ms = winhttp_ms(request.connect_timeout);
  const int total_ms = winhttp_ms(request.total_timeout);
  // Resolving and connecting get the connect limit, sending and receiving the total one. These
  // limits apply to single steps, which could add up to more than the total, so the exchange
  // carries the deadline as well.
  if (!api.set_timeouts(session.get(), connect_ms, connect_ms, total_ms, total_ms)) return refuse_last();
  InternetHandle connection(api, api.connect(session.get(), url->host.c_str(), url->port, 0));
  if (!connection) return refuse_last();
  const std::wstring method = wide(request.method);
  // The secure flag is what turns TLS on; the port number alone, even 443, does not.
  InternetHandle handle(api, api.open_request(connection.get(), method.c_str(), url->path.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              url->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!handle) return refuse_last();
  if (auto redirects = set_redirects(api, handle.get(), request.follow_redirects); !redirects)
    return std::unexpected(redirects.error());
  // The three handles move into the exchange together, since the request depends on its connection
  // and the connection on its session. An earlier return leaves them to their local owners. A HEAD
  // response carries no body, so none is expected.
  WinHttpExchange exchange{.session = std::move(session),
                           .connection = std::move(connection),
                           .request = std::move(handle),
                           .headers = std::move(*headers),
                           // A GET sends no body, as the other clients do.
                           .body = request.method == "GET" ? std::string() : request.body,
                           .body_expected = request.method != "HEAD",
                           .cancel = request.cancel,
                           .stop = request.stop,
                           .deadline = deadline};
  return start_winhttp_transfer(api, std::move(exchange));
}

}  // namespace kova::platform::win32
