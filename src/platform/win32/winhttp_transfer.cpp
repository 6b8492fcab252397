#include "platform/win32/winhttp_transfer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {
namespace {

using TransferClock = std::chrono::steady_clock;

// How long one wait for WinHTTP lasts before the cancel token and the deadline are
// looked at again.
constexpr DWORD kTransferSliceMs = 20;

// What WinHTTP's callbacks share with the thread that waits for them. From the moment
// its callback and context are set, the request handle owns it: the handle's last
// notification frees it, so a transfer ended early that WinHTTP tears down in the
// background never writes into freed memory (the body it sends and the buffer it
// reads into live here for that reason).
struct TransferState {
  TransferState() : completed(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~TransferState() {
    if (completed) CloseHandle(completed);
  }
  TransferState(const TransferState&) = delete;
  TransferState& operator=(const TransferState&) = delete;

  HANDLE completed;
  DWORD error = 0;  // the failed step's code; 0 when it succeeded
  DWORD bytes_read = 0;
  std::string body;
  std::vector<char> buffer;
};

void CALLBACK on_transfer_status(HINTERNET, DWORD_PTR context, DWORD status, void* information, DWORD length) {
  auto* state = reinterpret_cast<TransferState*>(context);
  if (!state) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      state->bytes_read = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      state->error = static_cast<const WINHTTP_ASYNC_RESULT*>(information)->dwError;
      if (state->error == 0) state->error = ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete state;
      return;
    default:
      return;
  }
  SetEvent(state->completed);
}

// The class of a WinHTTP failure, before or after the final headers.
const char* transfer_failure_class(DWORD code, bool headers_done) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return http_failure::kTimeout;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      if (!headers_done) return http_failure::kConnectFailed;
      break;
    default:
      break;
  }
  return headers_done ? http_failure::kResponseReadFailed : http_failure::kRequestFailed;
}

class WinHttpTransfer final : public HttpResponse {
 public:
  WinHttpTransfer(const WinHttpApi& api, WinHttpExchange exchange)
      : api_(api),
        session_(std::move(exchange.session)),
        connection_(std::move(exchange.connection)),
        request_(std::move(exchange.request)),
        body_expected_(exchange.body_expected),
        cancel_(std::move(exchange.cancel)),
        stop_(std::move(exchange.stop)),
        deadline_(exchange.deadline) {}

  // The state goes to the request handle only once both its callback and its context
  // are set; before that it is ours to free.
  Result<void> start(std::wstring headers, std::string body) {
    auto state = std::make_unique<TransferState>();
    if (!state->completed) return fail_now(GetLastError());
    const DWORD notifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES;
    if (api_.set_status_callback(request_.get(), &on_transfer_status, notifications, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK)
      return fail_now(GetLastError());
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state.get());
    if (!api_.set_option(request_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
      return fail_now(GetLastError());
    state_ = state.release();
    state_->body = std::move(body);
    if (auto ready = check_cancel(); !ready) return ready;
    begin_step();
    if (!api_.send_request(request_.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                           static_cast<DWORD>(headers.size()),
                           state_->body.empty() ? WINHTTP_NO_REQUEST_DATA : state_->body.data(),
                           static_cast<DWORD>(state_->body.size()), static_cast<DWORD>(state_->body.size()), context))
      return fail_now(GetLastError());
    if (auto sent = await_step(); !sent) return sent;
    begin_step();
    if (!api_.receive_response(request_.get(), nullptr)) return fail_now(GetLastError());
    if (auto received = await_step(); !received) return received;
    return read_headers();
  }

  std::uint32_t status() const override { return status_; }
  std::optional<std::uint64_t> content_length() const override { return content_length_; }
  std::optional<std::string> header(std::string_view name) const override {
    for (const auto& [key, value] : headers_)
      if (text::equal_ignoring_ascii_case(key, name)) return value;
    return std::nullopt;
  }

  Result<std::size_t> read(std::span<char> bytes) override {
    if (failure_) return fail(*failure_);
    if (bytes.empty() || finished_) return std::size_t{0};
    const std::size_t want = std::min(bytes.size(), kHttpReadLimit);
    if (state_->buffer.size() < want) state_->buffer.resize(want);
    begin_step();
    if (!api_.read_data(request_.get(), state_->buffer.data(), static_cast<DWORD>(want), nullptr))
      return fail_now(GetLastError());
    if (auto read = await_step(); !read) return std::unexpected(read.error());
    const std::size_t got = std::min<std::size_t>(state_->bytes_read, want);
    std::memcpy(bytes.data(), state_->buffer.data(), got);
    received_ += got;
    if (got == 0) {
      // WinHTTP ends a body the server cut short as if it were whole.
      if (body_expected_ && content_length_ && received_ < *content_length_)
        return end(Error{"WinHTTP: 连接在响应结束前关闭 (已收到 " + std::to_string(received_) + " / " +
                             std::to_string(*content_length_) + " 字节)",
                         http_failure::kResponseReadFailed});
      finished_ = true;
    }
    return got;
  }

 private:
  void begin_step() {
    state_->error = 0;
    state_->bytes_read = 0;
    ResetEvent(state_->completed);
  }

  Result<void> check_cancel() {
    if (http_request_stopped(cancel_, stop_)) return end(Error{"HTTP 传输已取消", http_failure::kCancelled});
    if (TransferClock::now() >= deadline_) return end(Error{"HTTP 传输超时", http_failure::kTimeout});
    return {};
  }

  // Waits for the step just begun, a slice at a time.
  Result<void> await_step() {
    for (;;) {
      if (auto going = check_cancel(); !going) return going;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - TransferClock::now()).count();
      const DWORD slice = static_cast<DWORD>(std::clamp<long long>(left, 1, kTransferSliceMs));
      if (WaitForSingleObject(state_->completed, slice) == WAIT_OBJECT_0) break;
    }
    if (state_->error != 0) return fail_now(state_->error);
    return {};
  }

  Result<void> read_headers() {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!api_.query_headers(request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return fail_now(GetLastError());
    size = 0;
    api_.query_headers(request_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                       &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
    if (!api_.query_headers(request_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            raw.data(), &size, WINHTTP_NO_HEADER_INDEX))
      return fail_now(GetLastError());
    raw.resize(size / sizeof(wchar_t));
    headers_done_ = true;
    status_ = status;
    keep_headers(narrow(raw));
    if (const auto length = header("Content-Length")) {
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
      if (error == std::errc() && end == length->data() + length->size()) content_length_ = value;
    }
    return {};
  }

  // The header lines after the status line, each name with its value.
  void keep_headers(std::string_view raw) {
    bool status_line = true;
    while (!raw.empty()) {
      const std::size_t end = std::min(raw.find("\r\n"), raw.size());
      const std::string_view line = raw.substr(0, end);
      raw.remove_prefix(std::min(end + 2, raw.size()));
      if (std::exchange(status_line, false)) continue;
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) continue;
      std::string_view value = text::trim_end(line.substr(colon + 1));
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      headers_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
  }

  std::unexpected<Error> fail_now(DWORD code) {
    return end(Error{winhttp_text(code), transfer_failure_class(code, headers_done_)});
  }

  // Ends the transfer for good: its request handle is closed (the state goes with it)
  // and every later read meets the same failure.
  std::unexpected<Error> end(Error error) {
    state_ = nullptr;
    request_.close();
    failure_ = error;
    return std::unexpected(std::move(error));
  }

  const WinHttpApi api_;  // a copy: a response may outlive its client
  InternetHandle session_;
  InternetHandle connection_;
  InternetHandle request_;
  bool body_expected_;
  std::shared_ptr<const HttpCancel> cancel_;
  std::stop_token stop_;
  TransferClock::time_point deadline_;
  TransferState* state_ = nullptr;  // owned by the request handle
  bool headers_done_ = false;
  bool finished_ = false;
  std::optional<Error> failure_;
  std::uint32_t status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::optional<std::uint64_t> content_length_;
  std::uint64_t received_ = 0;
};

}  // namespace

Result<std::unique_ptr<HttpResponse>> start_winhttp_transfer(const WinHttpApi& api, WinHttpExchange exchange) {
  std::wstring headers = std::move(exchange.headers);
  std::string body = std::move(exchange.body);
  auto transfer = std::make_unique<WinHttpTransfer>(api, std::move(exchange));
  if (auto started = transfer->start(std::move(headers), std::move(body)); !started)
    return std::unexpected(started.error());
  return std::unique_ptr<HttpResponse>(std::move(transfer));
}

}  // namespace kova::platform::win32
