#include "engine/engine_error.h"

#include "core/text.h"
#include "json/error.h"

namespace kova::audio {

EngineError engine_error_from_io(const platform::SysError& error) {
  if (error.code == kOwnedPathLinked) return EngineError{kReparsePointRefused, "reparse_point"};
  return EngineError{platform::os_error_text(error), "io_error"};
}

EngineError engine_error_from_json(const Error& error) {
  return EngineError{json::error_into_message(error), "invalid_json"};
}

EngineResult<void> check_path_serialisable(std::string_view path) {
  if (!text::is_valid_utf8(path)) return engine_fail("invalid_json", "path contains invalid UTF-8 characters");
  return {};
}

json::Value engine_error_json(const EngineError& error) {
  return json::Value::object({{"code", error.code}, {"message", error.message}});
}

std::string engine_error_detail(const EngineError& error) { return error.code + ": " + error.message; }

}  // namespace kova::audio
