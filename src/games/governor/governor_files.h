#pragma once
// Reading and writing the governor's documents in the data folder.
#include <optional>
#include <string>

#include "core/result.h"
#include "games/games_context.h"
#include "platform/sys_error.h"

namespace kova::games::governor {

// The document's text; nullopt when it does not exist ("not found", Win32 2 or 3). A
// document whose attributes cannot be read is not missing: that failure, like a failed
// read, carries the system's error, so an unreadable count never reads as 0.
// A document read through its folder held (storage/file_removal.h): its text, nothing
// when it is not there, or why it could not be read.
struct DocumentRead {
  std::optional<std::string> text;
  std::optional<std::string> error;
};
DocumentRead read_document(GamesContext& context, const std::string& path);

// The data folder joined with `name`, or the data folder's own message.
Result<std::string> governor_file_path(GamesContext& context, const std::string& name);

// Whether a file exists at `path`, told by its metadata: only "not found" is no file,
// any other failure is the system's text.
Result<bool> file_exists(GamesContext& context, const std::string& path);

}  // namespace kova::games::governor
