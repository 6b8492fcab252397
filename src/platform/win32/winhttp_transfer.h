#pragma once
// One request run in WinHTTP's asynchronous mode: the thread that sends it and reads
// its body waits for each step in short slices, so a cancel token or a deadline ends
// the transfer (its request handle closed) within one slice, whatever the peer does.
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "platform/http.h"
#include "platform/win32/winhttp_library.h"

namespace kova::platform::win32 {

// One WinHTTP handle, closed with its owner. Closing a request ends its transfer.
class InternetHandle {
 public:
  InternetHandle(const WinHttpApi& api, HINTERNET h) : close_(api.close_handle), h_(h) {}
  ~InternetHandle() { close(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  InternetHandle(InternetHandle&& other) noexcept : close_(other.close_), h_(std::exchange(other.h_, nullptr)) {}
  InternetHandle& operator=(InternetHandle&&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void close() {
    if (h_) close_(std::exchange(h_, nullptr));
  }

 private:
  decltype(&::WinHttpCloseHandle) close_;
  HINTERNET h_ = nullptr;
};

// A request ready to go: its session opened asynchronous, its options set.
struct WinHttpExchange {
  InternetHandle session;
  InternetHandle connection;
  InternetHandle request;
  std::wstring headers;  // "Name: value\r\n" lines
  std::string body;      // empty for a request without one
  bool body_expected = true;  // false for HEAD: its Content-Length describes no body
  std::shared_ptr<const HttpCancel> cancel;
  std::stop_token stop;
  std::chrono::steady_clock::time_point deadline;
};

// Sends the request and waits for its final headers. Failures carry their class.
Result<std::unique_ptr<HttpResponse>> start_winhttp_transfer(const WinHttpApi& api, WinHttpExchange exchange);

}  // namespace kova::platform::win32
