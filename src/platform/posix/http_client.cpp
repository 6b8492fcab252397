#include "platform/posix/http_client.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/text.h"
#include "platform/posix/curl_library.h"

namespace kova::platform::posix {
namespace {

constexpr long kMaxRedirects = 10;
// How long one wait for the socket lasts before the transfer is driven again.
constexpr int kPollMs = 100;

// A transfer driven by its reader: curl's multi interface runs it only while the
// reader waits for headers or body, and a body piece larger than what the reader has
// taken pauses it, so no more than one read's worth is ever held in memory.
class CurlResponse final : public HttpResponse {
 public:
  explicit CurlResponse(const CurlFunctions& curl)
      : curl_(curl), multi_(curl.multi_init()), easy_(curl.easy_init()) {
    error_[0] = '\0';
  }
  ~CurlResponse() override {
    if (multi_ && easy_) curl_.multi_remove_handle(multi_, easy_);
    if (easy_) curl_.easy_cleanup(easy_);
    if (multi_) curl_.multi_cleanup(multi_);
  }
  CurlResponse(const CurlResponse&) = delete;
  CurlResponse& operator=(const CurlResponse&) = delete;

  Result<void> start(const HttpGet& request) {
    if (!multi_ || !easy_) return fail("HTTP 客户端初始化失败");
    curl_.easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_.easy_setopt(easy_, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_.easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_.easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_.easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_.easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_.easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                      static_cast<long>(request.connect_timeout.count()));
    curl_.easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    curl_.easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_.easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
    curl_.easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
    curl_.easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_.easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
    curl_.easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (curl_.multi_add_handle(multi_, easy_) != CURLM_OK) return fail("HTTP 客户端初始化失败");
    while (!headers_done_ && !done_)
      if (auto driven = drive(); !driven) return driven;
    if (done_ && result_ != CURLE_OK) return fail(error_text());
    long code = 0;
    curl_.easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<std::uint32_t>(code);
    curl_off_t length = -1;
    curl_.easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) content_length_ = static_cast<std::uint64_t>(length);
    return {};
  }

  std::uint32_t status() const override { return status_; }
  std::optional<std::uint64_t> content_length() const override { return content_length_; }

  Result<std::size_t> read(std::span<char> bytes) override {
    while (held_.empty() && !done_) {
      if (paused_) {
        paused_ = false;
        curl_.easy_pause(easy_, CURLPAUSE_CONT);
        continue;
      }
      if (auto driven = drive(); !driven) return std::unexpected(driven.error());
    }
    if (held_.empty()) {
      if (result_ != CURLE_OK) return fail(error_text());
      return std::size_t{0};
    }
    const std::size_t n = std::min({bytes.size(), held_.size(), kHttpReadLimit});
    std::memcpy(bytes.data(), held_.data(), n);
    held_.erase(0, n);
    return n;
  }

 private:
  // One step of the transfer: work on what the sockets have, then wait a little for
  // more.
  Result<void> drive() {
    int running = 0;
    if (curl_.multi_perform(multi_, &running) != CURLM_OK) return fail("HTTP 传输失败");
    int left = 0;
    while (CURLMsg* message = curl_.multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
        done_ = true;
        result_ = message->data.result;
      }
    }
    if (done_ || !held_.empty() || headers_done_ != headers_seen_) {
      headers_seen_ = headers_done_;
      return {};
    }
    if (curl_.multi_poll(multi_, nullptr, 0, kPollMs, nullptr) != CURLM_OK)
      return fail("HTTP 传输失败");
    return {};
  }

  std::string error_text() const {
    std::string text = curl_.easy_strerror(result_);
    if (error_[0] != '\0' && std::string_view(error_) != text) text += ": " + std::string(error_);
    return text;
  }

  // A blank line ends a header block; the final response's block is the one that
  // no redirect follows (curl follows a 3xx that names a Location).
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* r = static_cast<CurlResponse*>(self);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) r->block_has_location_ = false;
    if (line.size() > 9 && text::equal_ignoring_ascii_case(line.substr(0, 9), "location:"))
      r->block_has_location_ = true;
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      r->curl_.easy_getinfo(r->easy_, CURLINFO_RESPONSE_CODE, &code);
      const bool interim = code >= 100 && code < 200;
      const bool redirected = code >= 300 && code < 400 && r->block_has_location_;
      if (!interim && !redirected) r->headers_done_ = true;
    }
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* r = static_cast<CurlResponse*>(self);
    if (r->held_.size() >= kHttpReadLimit) {
      r->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    r->headers_done_ = true;
    r->held_.append(data, size * count);
    return size * count;
  }

  const CurlFunctions curl_;  // a copy: a response may outlive its client
  CURLM* multi_;
  CURL* easy_;
  char error_[CURL_ERROR_SIZE];
  std::string held_;
  bool headers_done_ = false;
  bool block_has_location_ = false;
  bool headers_seen_ = false;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::uint32_t status_ = 0;
  std::optional<std::uint64_t> content_length_;
};

}  // namespace

CurlHttpClient::CurlHttpClient(std::string library) : library_(std::move(library)) {}

CurlHttpClient::~CurlHttpClient() = default;

Result<const CurlFunctions*> CurlHttpClient::functions() {
  std::lock_guard lock(mutex_);
  if (!loaded_) {
    auto curl = load_curl(library_.c_str());
    if (curl)
      loaded_ = std::make_unique<const CurlFunctions>(*curl);
    else
      loaded_ = std::unexpected(curl.error());
  }
  if (!*loaded_) return std::unexpected(loaded_->error());
  return loaded_->value().get();
}

Result<std::unique_ptr<HttpResponse>> CurlHttpClient::get(const HttpGet& request) {
  auto curl = functions();
  if (!curl) return std::unexpected(curl.error());
  auto response = std::make_unique<CurlResponse>(**curl);
  if (auto started = response->start(request); !started) return std::unexpected(started.error());
  return std::unique_ptr<HttpResponse>(std::move(response));
}

}  // namespace kova::platform::posix
