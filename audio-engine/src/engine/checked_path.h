#pragma once
// A path that has passed the engine's path rule. Only `check_safe_path` and
// `join_safe_entry` make one, so an operation that takes it cannot be handed a path
// that skipped the rule. The text is the caller's own, never normalised.
#include <string>

#include "engine/engine_error.h"
#include "platform/files.h"

namespace kova::audio {

class CheckedPath;

// The path rule: an absolute path on a local drive (plain "C:\" or verbatim
// "\\?\C:\"), no ".." component, and no reparse point anywhere from the drive down to
// the path itself (a missing level ends the walk: nothing below it exists yet).
EngineResult<CheckedPath> check_safe_path(platform::FileSystem& files, std::string path);
// `base` one level down by `name`, a single fixed entry name or a UUID: the name is
// checked, then the base, then the joined path.
EngineResult<CheckedPath> join_safe_entry(platform::FileSystem& files, const CheckedPath& base,
                                          std::string_view name);
// The same from a base that has not been checked yet (it is checked after the name).
EngineResult<CheckedPath> join_safe_entry(platform::FileSystem& files, std::string base, std::string_view name);

class CheckedPath {
 public:
  const std::string& text() const { return text_; }
  bool operator==(const CheckedPath&) const = default;

 private:
  explicit CheckedPath(std::string text) : text_(std::move(text)) {}
  friend EngineResult<CheckedPath> check_safe_path(platform::FileSystem& files, std::string path);

  std::string text_;
};

}  // namespace kova::audio
