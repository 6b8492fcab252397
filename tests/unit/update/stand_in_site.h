#pragma once
// An update site as the updaters' HTTP side sees it: each request takes the next
// answer (a status, a body or a number of filler bytes, an announced length, or a
// transport failure), and a hook runs before every read of the body.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace kova::update::testing {

class SiteResponse final : public platform::HttpResponse {
 public:
  SiteResponse(std::uint32_t status, std::string body, std::uint64_t size, std::optional<std::uint64_t> length,
               std::function<void()> before_read, std::vector<std::pair<std::string, std::string>> headers = {})
      : status_(status), body_(std::move(body)), size_(size), length_(length), before_read_(std::move(before_read)),
        headers_(std::move(headers)) {}
  std::uint32_t status() const override { return status_; }
  std::optional<std::string> header(std::string_view name) const override {
    for (const auto& [key, value] : headers_)
      if (key == name) return value;
    return std::nullopt;
  }
  std::optional<std::uint64_t> content_length() const override { return length_; }
  Result<std::size_t> read(std::span<char> bytes) override {
    if (before_read_) before_read_();
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({bytes.size(), size_ - at_, platform::kHttpReadLimit}));
    const std::size_t from_body =
        at_ < body_.size() ? static_cast<std::size_t>(std::min<std::uint64_t>(n, body_.size() - at_)) : 0;
    std::copy_n(body_.data() + at_, from_body, bytes.data());
    std::fill(bytes.begin() + from_body, bytes.begin() + n, 'x');
    at_ += n;
    return n;
  }

 private:
  std::uint32_t status_;
  std::string body_;
  std::uint64_t size_;
  std::optional<std::uint64_t> length_;
  std::function<void()> before_read_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::uint64_t at_ = 0;
};

class StandInSite final : public platform::HttpClient {
 public:
  struct Answer {
    std::uint32_t status = 200;
    std::string body;
    std::optional<Error> failure;
    bool announce_length = true;
    // The body is this many bytes: `body`, then filler.
    std::optional<std::uint64_t> size;
    // Announced instead of the body's size.
    std::optional<std::uint64_t> announced;
    std::function<void()> before_read;
    // Response headers, names as the test spells them (lower case).
    std::vector<std::pair<std::string, std::string>> headers;
  };
  Result<std::unique_ptr<platform::HttpResponse>> get(const platform::HttpGet&) override { return fail("not used"); }
  Result<std::unique_ptr<platform::HttpResponse>> send(const platform::HttpRequest& request) override {
    requests.push_back(request);
    Answer answer = answers.empty() ? Answer{} : answers.front();
    if (!answers.empty()) answers.pop_front();
    if (answer.failure) return std::unexpected(*answer.failure);
    const std::uint64_t size = answer.size.value_or(answer.body.size());
    const auto length = answer.announced ? answer.announced
                        : answer.announce_length ? std::optional<std::uint64_t>(size)
                                                 : std::nullopt;
    return std::make_unique<SiteResponse>(answer.status, std::move(answer.body), size, length,
                                          std::move(answer.before_read), std::move(answer.headers));
  }
  std::deque<Answer> answers;
  std::vector<platform::HttpRequest> requests;
};

}  // namespace kova::update::testing
