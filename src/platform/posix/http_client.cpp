/*
 * Sends HTTP requests through a libcurl that is loaded at run time and hands back a response whose
 * body is pulled by the reader. The client loads the function table once, then builds a response
 * object and drives its transfer until the final headers are there. From then on the transfer
 * moves only inside read, which takes bytes from a buffer that curl's callbacks fill. The
 * callbacks and the reader share that buffer and a few flags without a lock, since the callbacks
 * run inside the curl calls made by the reading thread.
 */
#include "platform/posix/http_client.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "platform/http_download_request.h"
#include "platform/posix/curl_library.h"

namespace kova::platform::posix {
namespace {

// An eleventh redirect ends the transfer with an error before any final headers, so the request
// fails as kRequestFailed.
constexpr long kMaxRedirects = 10;
// How long one wait for the socket lasts before the transfer is driven again: a
// cancel token or a deadline is seen within that.
constexpr int kPollMs = 50;

// The class of a transfer that ended with `code`, before or after its headers.
const char* failure_class(CURLcode code, bool headers_done) {
  // headers_done refers to the final response, so a redirect target that cannot be reached still
  // counts as a failed connection. CURLE_COULDNT_CONNECT gives kConnectFailed before those headers
  // and kResponseReadFailed after them; a timeout keeps its own class in both cases.
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return http_failure::kTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      if (!headers_done) return http_failure::kConnectFailed;
      break;
    default:
      break;
  }
  return headers_done ? http_failure::kResponseReadFailed : http_failure::kRequestFailed;
}

bool starts_with_https(std::string_view url) {
  return url.size() >= 8 && text::equal_ignoring_ascii_case(url.substr(0, 8), "https://");
}

// A transfer driven by its reader: curl's multi interface runs it only while the
// reader waits for headers or body, and a body piece larger than what the reader has
// taken pauses it, so no more than one read's worth is ever held in memory.
class CurlResponse final : public HttpResponse {
 public:
  // Either handle may come back null; start checks both before it uses them.
  explicit CurlResponse(const CurlFunctions& curl)
      : curl_(curl), multi_(curl.multi_init()), easy_(curl.easy_init()) {
    // An empty text lets error_text tell that curl has written no detail.
    error_[0] = '\0';
  }
  ~CurlResponse() override {
    // The easy handle leaves the multi handle before either is cleaned up. The lists go last,
    // because curl keeps only pointers to them while the easy handle exists.
    if (multi_ && easy_) curl_.multi_remove_handle(multi_, easy_);
    if (easy_) curl_.easy_cleanup(easy_);
    if (multi_) curl_.multi_cleanup(multi_);
    for (curl_slist* list : {headers_list_, connect_to_list_})
      if (list) curl_.slist_free_all(list);
  }
  // Curl holds pointers to this object and its error buffer, so it must stay at one address.
  CurlResponse(const CurlResponse&) = delete;
  CurlResponse& operator=(const CurlResponse&) = delete;

  // Sets up the transfer and drives it up to the final headers. The request and the routing are
  // needed only during this call: curl copies its string options, and the body, the cancel token
  // and the stop token are kept in members.
  Result<void> start(const HttpRequest& request, const CurlRouting* routing) {
    if (!multi_ || !easy_) return fail("HTTP 客户端初始化失败", http_failure::kRequestFailed);
    if (request.https_only && !starts_with_https(request.url))
      return fail("HTTP 请求失败：只允许 HTTPS 地址", http_failure::kRequestFailed);
    cancel_ = request.cancel;
    stop_ = request.stop;
    following_ = request.follow_redirects;
    deadline_ = request.deadline;
    // The same list is applied to redirects below, so an https-only request cannot be led to plain
    // http after the check of its first address.
    const char* protocols = request.https_only ? "https" : "http,https";
    curl_.easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_.easy_setopt(easy_, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_.easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_.easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_.easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, protocols);
    curl_.easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_.easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                      static_cast<long>(request.connect_timeout.count()));
    // A value of 0 means no total limit to curl. The deadline checked in drive is separate and
    // applies as well.
    curl_.easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    // Keeps curl from using signals for its timeouts, which would not do in a process with several
    // threads.
    curl_.easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_.easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
    curl_.easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
    curl_.easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_.easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
    curl_.easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (request.method != "GET") {
      // Curl does not copy what CURLOPT_POSTFIELDS points to, so the bytes must live as long as
      // the transfer.
      body_ = request.body;
      // The explicit size lets the body contain zero bytes; otherwise curl would measure it as a C
      // string.
      curl_.easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      curl_.easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
      // Setting the post fields already makes the request a POST; another method, such as PUT,
      // only replaces the word on the request line.
      if (request.method != "POST") curl_.easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    for (const auto& [name, value] : request.headers)
      headers_list_ = curl_.slist_append(headers_list_, (name + ": " + value).c_str());
    if (headers_list_) curl_.easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_list_);
    if (routing) {
      for (const std::string& entry : routing->connect_to)
        connect_to_list_ = curl_.slist_append(connect_to_list_, entry.c_str());
      // With a host mapped to another address here, the URL, the Host header and the name checked
      // in the certificate stay those of the request.
      if (connect_to_list_) curl_.easy_setopt(easy_, CURLOPT_CONNECT_TO, connect_to_list_);
      // Only these roots are trusted; peer and host name are checked as always.
      curl_blob roots{const_cast<char*>(routing->trusted_roots_pem.data()), routing->trusted_roots_pem.size(),
                      CURL_BLOB_COPY};
      // CURL_BLOB_COPY makes curl take its own copy, so the local blob may go out of scope.
      curl_.easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &roots);
      curl_.easy_setopt(easy_, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (curl_.multi_add_handle(multi_, easy_) != CURLM_OK)
      return fail("HTTP 客户端初始化失败", http_failure::kRequestFailed);
    while (!headers_done_ && !done_)
      if (auto driven = drive(); !driven) return driven;
    // A transfer that broke off after its headers is answered; the reader meets the
    // failure at the end of what came.
    if (done_ && result_ != CURLE_OK && !headers_done_) return fail(error_text(), failure_class(result_, false));
    long code = 0;
    curl_.easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<std::uint32_t>(code);
    // Stays at -1 when the server names no length, and content_length_ is then left empty; a
    // stated length of 0 is kept as 0.
    curl_off_t length = -1;
    curl_.easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) content_length_ = static_cast<std::uint64_t>(length);
    return {};
  }

  // When a name occurs more than once, the first value in the order received is returned.
  std::optional<std::string> header(std::string_view name) const override {
    for (const auto& [key, value] : final_headers_)
      if (text::equal_ignoring_ascii_case(key, name)) return value;
    return std::nullopt;
  }

  std::uint32_t status() const override { return status_; }
  std::optional<std::uint64_t> content_length() const override { return content_length_; }

  // Returns buffered bytes first and drives the transfer only when there are none. Bytes that came
  // before a failure are therefore delivered before the failure is reported, and 0 marks a
  // complete body. An empty span also gives 0, which then says nothing about the end.
  Result<std::size_t> read(std::span<char> bytes) override {
    while (held_.empty() && !done_) {
      if (paused_) {
        // Cleared before the call, because curl may deliver the withheld piece from inside
        // easy_pause and on_body may set the flag again. The loop then looks at held_ first, so
        // bytes delivered that way are returned without another wait.
        paused_ = false;
        curl_.easy_pause(easy_, CURLPAUSE_CONT);
        continue;
      }
      if (auto driven = drive(); !driven) return std::unexpected(driven.error());
    }
    if (held_.empty()) {
      if (result_ != CURLE_OK) return fail(error_text(), failure_class(result_, true));
      return std::size_t{0};
    }
    // With room for 4096 bytes and 16000 held, 4096 are copied and 11904 stay for the next read,
    // provided kHttpReadLimit is no smaller than 4096.
    const std::size_t n = std::min({bytes.size(), held_.size(), kHttpReadLimit});
    std::memcpy(bytes.data(), held_.data(), n);
    held_.erase(0, n);
    return n;
  }

 private:
  // One step of the transfer: work on what the sockets have, then wait a little for
  // more.
  Result<void> drive() {
    // Tested before the deadline, so a request that is both cancelled and overdue reports the
    // cancellation.
    if (http_request_stopped(cancel_, stop_)) return fail("HTTP 传输已取消", http_failure::kCancelled);
    if (deadline_ && std::chrono::steady_clock::now() >= *deadline_)
      return fail("HTTP 传输超时", http_failure::kTimeout);
    int running = 0;
    if (curl_.multi_perform(multi_, &running) != CURLM_OK)
      return fail("HTTP 传输失败", http_failure::kRequestFailed);
    int left = 0;
    // The result is copied out at once; the message itself belongs to the multi handle.
    while (CURLMsg* message = curl_.multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
        done_ = true;
        result_ = message->data.result;
      }
    }
    // Skips the wait when the caller already has something to act on: the end, body bytes, or
    // headers that have just become complete. headers_seen_ makes the headers count only once;
    // without it every later step would return here and the reader would spin without waiting.
    if (done_ || !held_.empty() || headers_done_ != headers_seen_) {
      headers_seen_ = headers_done_;
      return {};
    }
    if (curl_.multi_poll(multi_, nullptr, 0, kPollMs, nullptr) != CURLM_OK)
      return fail("HTTP 传输失败", http_failure::kRequestFailed);
    return {};
  }

  // Joins curl's general text for the code with the detail in the error buffer, and leaves the
  // detail out when it is empty or says the same.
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
    // A status line opens a new block, so the headers of an earlier redirect or interim response
    // are dropped.
    if (line.starts_with("HTTP/")) {
      r->block_has_location_ = false;
      r->block_headers_.clear();
    }
    if (line.size() > 9 && text::equal_ignoring_ascii_case(line.substr(0, 9), "location:"))
      r->block_has_location_ = true;
    if (const auto colon = line.find(':'); colon != std::string_view::npos && !line.starts_with("HTTP/")) {
      std::string_view value = text::trim_end(line.substr(colon + 1));
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      r->block_headers_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      r->curl_.easy_getinfo(r->easy_, CURLINFO_RESPONSE_CODE, &code);
      // A 1xx block, such as 100 Continue, is followed by the real response and is not the answer.
      const bool interim = code >= 100 && code < 200;
      // A 302 with a Location is passed over while redirects are followed; with following off, or
      // for a 304 without a Location, the block is final.
      const bool redirected = r->following_ && code >= 300 && code < 400 && r->block_has_location_;
      if (!interim && !redirected) {
        r->headers_done_ = true;
        r->final_headers_ = r->block_headers_;
      }
    }
    // Any other count would make curl abort the transfer.
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* r = static_cast<CurlResponse*>(self);
    // Nothing of this piece is taken: curl keeps it and delivers it again after read resumes the
    // transfer. The test comes before the append, so held_ can pass the limit by up to one piece.
    if (r->held_.size() >= kHttpReadLimit) {
      r->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Body bytes show that the block before them was the last one, even if on_header did not take
    // it as final.
    if (!r->headers_done_) r->final_headers_ = r->block_headers_;
    r->headers_done_ = true;
    r->held_.append(data, size * count);
    return size * count;
  }

  const CurlFunctions curl_;  // a copy: a response may outlive its client
  CURLM* multi_;
  CURL* easy_;
  // Curl writes here while the transfer runs, so the buffer has to last as long as the easy
  // handle.
  char error_[CURL_ERROR_SIZE];
  std::string held_;
  std::string body_;  // what a request sends, kept while the transfer runs
  curl_slist* headers_list_ = nullptr;
  curl_slist* connect_to_list_ = nullptr;
  std::shared_ptr<const HttpCancel> cancel_;
  std::stop_token stop_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  // The first collects the block being received, the second is what header() searches.
  std::vector<std::pair<std::string, std::string>> block_headers_, final_headers_;
  bool headers_done_ = false;
  bool block_has_location_ = false;
  bool following_ = true;
  bool headers_seen_ = false;
  bool paused_ = false;
  bool done_ = false;
  // Means something only once done_ is set.
  CURLcode result_ = CURLE_OK;
  std::uint32_t status_ = 0;
  std::optional<std::uint64_t> content_length_;
};

}  // namespace

CurlHttpClient::CurlHttpClient(std::string library) : library_(std::move(library)) {}

// Defined here, where CurlFunctions is complete; the header only declares it, and the unique_ptr
// needs the full type to delete it.
CurlHttpClient::~CurlHttpClient() = default;

// Loads under the lock, so concurrent first requests load the library once. The outcome, good or
// bad, is never replaced, so the returned pointer stays valid after the lock is released for as
// long as the client lives.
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
  return send(download_request(request));
}

Result<std::unique_ptr<HttpResponse>> CurlHttpClient::send(const HttpRequest& request) {
  return start_request(request, nullptr);
}

Result<std::unique_ptr<HttpResponse>> CurlHttpClient::send_routed(const HttpRequest& request,
                                                                 const CurlRouting& routing) {
  return start_request(request, &routing);
}

// Returns only when the final headers are in. On failure the response is destroyed here and its
// curl handles go with it.
Result<std::unique_ptr<HttpResponse>> CurlHttpClient::start_request(const HttpRequest& request,
                                                                   const CurlRouting* routing) {
  auto curl = functions();
  // The loader's message is kept, but the error gets the class that callers of an HTTP request
  // expect.
  if (!curl) return std::unexpected(Error{curl.error().message, http_failure::kRequestFailed});
  auto response = std::make_unique<CurlResponse>(**curl);
  if (auto started = response->start(request, routing); !started) return std::unexpected(started.error());
  return std::unique_ptr<HttpResponse>(std::move(response));
}

}  // namespace kova::platform::posix
