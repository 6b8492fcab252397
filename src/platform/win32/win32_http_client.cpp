#include "platform/win32/win32_http_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {

// WinHTTP, loaded from the system directory by the first request: a process that
// never makes one (every tool mode, most desktop sessions) never maps it and the
// TLS libraries it pulls in. Every call goes through this table.
struct WinHttpApi {
  decltype(&::WinHttpOpen) open;
  decltype(&::WinHttpConnect) connect;
  decltype(&::WinHttpOpenRequest) open_request;
  decltype(&::WinHttpSetOption) set_option;
  decltype(&::WinHttpSetTimeouts) set_timeouts;
  decltype(&::WinHttpSendRequest) send_request;
  decltype(&::WinHttpReceiveResponse) receive_response;
  decltype(&::WinHttpQueryHeaders) query_headers;
  decltype(&::WinHttpReadData) read_data;
  decltype(&::WinHttpCloseHandle) close_handle;
  decltype(&::WinHttpCrackUrl) crack_url;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kMaxRedirects = 10;

// WinHTTP's own codes have their texts in winhttp.dll, the rest among the system's.
std::string winhttp_text(DWORD code) {
  HMODULE module = GetModuleHandleW(L"winhttp.dll");
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                FORMAT_MESSAGE_FROM_SYSTEM;
  if (module && code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST)
    flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message;
  if (length != 0 && text) message.assign(text, length);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.pop_back();
  std::string out = "WinHTTP: " + narrow(message);
  if (!message.empty()) out += ' ';
  return out + "(os error " + std::to_string(code) + ")";
}

std::unexpected<Error> fail_last() { return fail(winhttp_text(GetLastError())); }


// One WinHTTP handle, closed with its owner. Closing a request ends its transfer.
class InternetHandle {
 public:
  InternetHandle(const WinHttpApi& api, HINTERNET h) : api_(&api), h_(h) {}
  ~InternetHandle() {
    if (h_) api_->close_handle(h_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  InternetHandle(InternetHandle&& other) noexcept : api_(other.api_), h_(std::exchange(other.h_, nullptr)) {}
  InternetHandle& operator=(InternetHandle&&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  const WinHttpApi* api_;
  HINTERNET h_ = nullptr;
};

DWORD clamp_ms(std::chrono::milliseconds ms) {
  return static_cast<DWORD>(std::clamp<long long>(ms.count(), 1, 0x7FFFFFFF));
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
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!api.crack_url(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts))
    return fail_last();
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return fail("不支持的协议: " + url);
  UrlParts out;
  out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  out.port = parts.nPort;
  out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (out.path.empty()) out.path = L"/";
  return out;
}

// A request whose final headers have arrived. WinHTTP has no limit for the whole
// request, so every wait is given what is left of it, and a read past it fails.
class WinHttpResponse final : public HttpResponse {
 public:
  WinHttpResponse(WinHttpApi api, InternetHandle session, InternetHandle connection, InternetHandle request,
                  Clock::time_point deadline)
      : api_(api),
        session_(std::move(session)),
        connection_(std::move(connection)),
        request_(std::move(request)),
        deadline_(deadline) {}

  Result<void> receive_headers() {
    if (!api_.receive_response(request_.get(), nullptr)) return fail_last();
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!api_.query_headers(request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return fail_last();
    status_ = status;
    wchar_t length[32] = {};
    size = sizeof length;
    if (api_.query_headers(request_.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                            length, &size, WINHTTP_NO_HEADER_INDEX)) {
      const std::string text = narrow(std::wstring_view(length, size / sizeof(wchar_t)));
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error == std::errc() && end == text.data() + text.size()) content_length_ = value;
    }
    return {};
  }

  std::uint32_t status() const override { return status_; }
  std::optional<std::uint64_t> content_length() const override { return content_length_; }

  Result<std::size_t> read(std::span<char> bytes) override {
    if (bytes.empty()) return std::size_t{0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return fail(winhttp_text(ERROR_WINHTTP_TIMEOUT));
    DWORD wait = clamp_ms(left);
    api_.set_option(request_.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(bytes.size(), kHttpReadLimit));
    if (!api_.read_data(request_.get(), bytes.data(), want, &got)) return fail_last();
    received_ += got;
    // WinHTTP ends a body the server cut short as if it were whole.
    if (got == 0 && content_length_ && received_ < *content_length_)
      return fail("WinHTTP: 连接在响应结束前关闭 (已收到 " + std::to_string(received_) + " / " +
                  std::to_string(*content_length_) + " 字节)");
    return std::size_t{got};
  }

 private:
  const WinHttpApi api_;  // a copy: a response may outlive its client
  InternetHandle session_;
  InternetHandle connection_;
  InternetHandle request_;
  Clock::time_point deadline_;
  std::uint32_t status_ = 0;
  std::optional<std::uint64_t> content_length_;
  std::uint64_t received_ = 0;
};

InternetHandle open_session(const WinHttpApi& api, const std::string& user_agent) {
  const std::wstring agent = wide(user_agent);
  // The system's proxy settings (automatic where the system has them).
  HINTERNET session = api.open(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session)
    session = api.open(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  return InternetHandle(api, session);
}

Result<WinHttpApi> load_winhttp() {
  HMODULE module = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return fail_last();
  WinHttpApi api{};
  bool complete = true;
  auto resolve = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
        reinterpret_cast<void*>(GetProcAddress(module, name)));
    complete = complete && function != nullptr;
  };
  resolve(api.open, "WinHttpOpen");
  resolve(api.connect, "WinHttpConnect");
  resolve(api.open_request, "WinHttpOpenRequest");
  resolve(api.set_option, "WinHttpSetOption");
  resolve(api.set_timeouts, "WinHttpSetTimeouts");
  resolve(api.send_request, "WinHttpSendRequest");
  resolve(api.receive_response, "WinHttpReceiveResponse");
  resolve(api.query_headers, "WinHttpQueryHeaders");
  resolve(api.read_data, "WinHttpReadData");
  resolve(api.close_handle, "WinHttpCloseHandle");
  resolve(api.crack_url, "WinHttpCrackUrl");
  // The library stays loaded for the life of the process.
  if (!complete) return fail("WinHTTP: winhttp.dll 缺少所需的函数");
  return api;
}

}  // namespace

struct WinHttpClient::Loaded {
  Result<WinHttpApi> api;
};

WinHttpClient::WinHttpClient() = default;
WinHttpClient::~WinHttpClient() = default;

Result<const WinHttpApi*> WinHttpClient::api() {
  std::lock_guard lock(mutex_);
  if (!loaded_) loaded_ = std::make_unique<Loaded>(Loaded{load_winhttp()});
  if (!loaded_->api) return std::unexpected(loaded_->api.error());
  return &*loaded_->api;
}

Result<std::unique_ptr<HttpResponse>> WinHttpClient::get(const HttpGet& request) {
  const Clock::time_point deadline = Clock::now() + request.total_timeout;
  auto loaded = api();
  if (!loaded) return std::unexpected(loaded.error());
  const WinHttpApi& api = **loaded;
  auto url = crack_url(api, request.url);
  if (!url) return std::unexpected(url.error());
  InternetHandle session = open_session(api, request.user_agent);
  if (!session) return fail_last();
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!api.set_option(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    // A system without TLS 1.3 takes 1.2 alone.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!api.set_option(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols))
      return fail_last();
  }
  const int connect_ms = static_cast<int>(clamp_ms(request.connect_timeout));
  const int total_ms = static_cast<int>(clamp_ms(request.total_timeout));
  if (!api.set_timeouts(session.get(), connect_ms, connect_ms, total_ms, total_ms)) return fail_last();
  InternetHandle connection(api, api.connect(session.get(), url->host.c_str(), url->port, 0));
  if (!connection) return fail_last();
  InternetHandle handle(api, api.open_request(connection.get(), L"GET", url->path.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   url->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!handle) return fail_last();
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  api.set_option(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  DWORD redirects = kMaxRedirects;
  api.set_option(handle.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
  if (!api.send_request(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return fail_last();
  auto response = std::make_unique<WinHttpResponse>(api, std::move(session), std::move(connection),
                                                    std::move(handle), deadline);
  if (auto received = response->receive_headers(); !received) return std::unexpected(received.error());
  return std::unique_ptr<HttpResponse>(std::move(response));
}

}  // namespace kova::platform::win32
