#pragma once
#include <optional>
#include <string>
#include <utility>

#include "platform/files.h"

namespace kova::audio {

// What a reader reads: a source named by its path, or a file the user picked, already
// held open in its folders (platform/picked_file.h). A held source is read through a
// handle of its own made from the held one, from its start: its path is never opened
// by name again, as another program may have moved a link onto it since the check.
struct SourceFile {
  SourceFile(std::string path) : path(std::move(path)) {}
  SourceFile(const char* path) : path(path) {}
  SourceFile(std::string path, platform::FileHandle held) : path(std::move(path)), held(held) {}
  std::string path;
  std::optional<platform::FileHandle> held;
};

}  // namespace kova::audio
