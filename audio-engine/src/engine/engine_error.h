#pragma once
// The audio engine's one error value: a stable snake_case code and the text for the
// user (a fixed sentence for the engine's own failures, the system's or the JSON
// reader's text for converted ones). Errors are values, never exceptions.
#include <expected>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"
#include "platform/sys_error.h"

namespace kova::audio {

struct EngineError {
  std::string message;
  std::string code;

  bool operator==(const EngineError&) const = default;
};

template <class T = void>
using EngineResult = std::expected<T, EngineError>;

inline std::unexpected<EngineError> engine_fail(std::string code, std::string message) {
  return std::unexpected<EngineError>(EngineError{std::move(message), std::move(code)});
}
inline std::unexpected<EngineError> engine_fail(EngineError error) {
  return std::unexpected<EngineError>(std::move(error));
}

// ERROR_STOPPED_ON_SYMLINK, as the engine's owned-path operations answer it: a level
// of the path, or its entry, leads to another name, and nothing was made, written,
// read or removed through it.
inline constexpr std::uint32_t kOwnedPathLinked = 681;
// The path rule's refusal of a reparse point on the way, and of a link met by an owned
// operation.
inline constexpr const char* kReparsePointRefused = "拒绝经过重解析点的路径";

// "io_error" with the I/O error's display text: the system's message, then
// " (os error N)"; an owned path refused for a link is "reparse_point", as the path
// rule names one.
EngineError engine_error_from_io(const platform::SysError& error);
// "invalid_json" with the JSON reader's display text.
EngineError engine_error_from_json(const Error& error);

// "invalid_json" unless the path text is valid UTF-8, which every JSON text must be.
EngineResult<void> check_path_serialisable(std::string_view path);

// The form a record for the front end embeds: {"code", "message"}.
json::Value engine_error_json(const EngineError& error);
// One error carried inside another: code, ": ", message.
std::string engine_error_detail(const EngineError& error);

}  // namespace kova::audio
