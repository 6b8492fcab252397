#pragma once
// The updaters' staged files: created new in the user's temporary folder under a
// fixed prefix and random characters, every byte written through the one open handle.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/random.h"
#include "update/live_player_update.h"

namespace kova::update {

// A file created new at "<stem><six random letters or digits><extension>", open for
// reading and writing with no sharing; a name another program took meanwhile is drawn
// again. The failure is the system's error text.
struct RandomNamedFile {
  platform::FileHandle handle;
  std::string path;
};
Result<RandomNamedFile> create_random_named_file(platform::FileSystem& files, platform::Random& random,
                                                 std::string_view stem, std::string_view extension = {});

// A fresh temporary file "<temp folder><prefix><six random letters or digits>", open
// for reading and writing with no sharing; letting it go deletes it. The failure is
// the system's error text.
Result<std::unique_ptr<VerifiedComponentPackage>> create_staged_file(platform::FileSystem& files,
                                                                     platform::Environment& environment,
                                                                     platform::Random& random,
                                                                     std::string_view prefix);

// The failure is the system's error text.
Result<void> write_all(platform::FileSystem& files, platform::FileHandle file, std::string_view bytes);

// The whole staged file read back through its handle, from its start.
Result<std::string> read_all(platform::FileSystem& files, platform::FileHandle file);

// `count` letters and digits from `random`.
std::string random_name_suffix(platform::Random& random, std::size_t count);

}  // namespace kova::update
