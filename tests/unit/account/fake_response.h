#pragma once
// A response as the HTTP client hands it over: a status and a body that comes in
// pieces, or breaks off after some of it.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/http.h"

namespace kova::account::testing {

class FakeResponse final : public platform::HttpResponse {
 public:
  FakeResponse(std::uint32_t status, std::string body, bool breaks_off = false)
      : status_(status), body_(std::move(body)), breaks_off_(breaks_off) {}
  std::uint32_t status() const override { return status_; }
  std::optional<std::uint64_t> content_length() const override { return body_.size(); }
  Result<std::size_t> read(std::span<char> bytes) override {
    if (at_ == body_.size()) {
      if (breaks_off_) return fail("connection reset", platform::http_failure::kResponseReadFailed);
      return std::size_t{0};
    }
    // Odd-sized pieces, as a network hands them out.
    const std::size_t n = std::min({bytes.size(), body_.size() - at_, std::size_t{7001}});
    std::memcpy(bytes.data(), body_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::uint32_t status_;
  std::string body_;
  bool breaks_off_;
  std::size_t at_ = 0;
};

}  // namespace kova::account::testing
