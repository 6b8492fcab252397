#pragma once
// Game ids come from a user-writable library file and end up in file paths (one
// policy or snapshot file per game). Only an id that is a plain file name may name a
// file; anything else could climb out of the folder or name a device.
#include <string_view>

namespace kova::games {

inline constexpr std::string_view kInvalidGameIdFileName = "游戏 ID 不是有效的文件名";

// True when the id is a plain file name: not empty, not "." or "..", and free of
// "\", "/", ":" and control characters (C0, DEL and the UTF-8 encoded C1 range).
bool game_id_names_file(std::string_view id);

}  // namespace kova::games
