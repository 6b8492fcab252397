#pragma once
// A path that has passed the engine's path rule. Only `check_safe_path` and
// `join_safe_entry` / `join_safe_entries` make one, so an operation that takes it cannot be handed a path
// that skipped the rule. The text is the caller's own, never normalised.
#include <span>
#include <string>
#include <string_view>

#include "engine/engine_error.h"
#include "platform/files.h"

namespace kova::audio {

class CheckedPath;

// The path rule: an absolute path on a local drive (plain "C:\" or verbatim
// "\\?\C:\"), no ".." component, and no reparse point anywhere from the drive down to
// the path itself (a missing level ends the walk: nothing below it exists yet).
EngineResult<CheckedPath> check_safe_path(platform::FileSystem& files, std::string path);
// `base` one level down by `name`, a single fixed entry name or a UUID: the name is
// checked, then the base's form, then every level of the joined path from the drive
// down (the base's levels among them, first).
EngineResult<CheckedPath> join_safe_entry(platform::FileSystem& files, const CheckedPath& base,
                                          std::string_view name);
// The same from a base that has not been checked yet (it is checked after the name).
EngineResult<CheckedPath> join_safe_entry(platform::FileSystem& files, std::string base, std::string_view name);
// `base` down by each of `names` in turn: every name checked first, then as above,
// the levels walked once for them all.
EngineResult<CheckedPath> join_safe_entries(platform::FileSystem& files, std::string base,
                                            std::span<const std::string_view> names);

class CheckedPath {
 public:
  const std::string& text() const { return text_; }
  bool operator==(const CheckedPath&) const = default;

 private:
  explicit CheckedPath(std::string text) : text_(std::move(text)) {}
  friend EngineResult<CheckedPath> check_safe_path(platform::FileSystem& files, std::string path);
  friend EngineResult<CheckedPath> join_safe_entries(platform::FileSystem& files, std::string base,
                                                     std::span<const std::string_view> names);

  std::string text_;
};

}  // namespace kova::audio
