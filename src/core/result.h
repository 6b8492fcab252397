#pragma once
// Errors are values: every operation yields its result or an Error carrying the
// user-facing message (the failed step, then "：" or ": ", then the detail).
#include <expected>
#include <string>
#include <utility>

namespace kova {

struct Error {
  std::string message;
  // Stable snake_case code for callers that branch on the failure (the audio
  // engine); empty elsewhere.
  std::string code;

  bool operator==(const Error&) const = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, std::string code = {}) {
  return std::unexpected<Error>(Error{std::move(message), std::move(code)});
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace kova
