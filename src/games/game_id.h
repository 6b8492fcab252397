#pragma once
// Game ids come from a user-writable library file and end up in file paths (one
// policy, snapshot or journal file per game). Only a short id of plain ASCII name
// characters may name a file: anything else could climb out of its folder, name a
// device or collide after the file system's case and width folding.
#include <string>
#include <string_view>

#include "core/result.h"

namespace kova::games {

inline constexpr std::string_view kInvalidGameIdFileName = "游戏 ID 不是有效的文件名";
// The refusal of the runtime policy and probe journals.
inline constexpr std::string_view kGameIdRefusedAsFileName = "游戏 ID 不能用作文件名，已拒绝";

// True for 1 to 64 ASCII letters, digits, "-" and "_" (library UUIDs pass).
bool game_id_names_file(std::string_view id);

// `folder` joined with `game_id` + `name_rest` (for example "-1234-process-high.json"),
// checked to be a direct child of `folder`. An id outside the rule, or a name that
// would leave the folder, fails with `refusal` before anything touches the disk.
Result<std::string> game_file_path(std::string_view folder, std::string_view game_id, std::string_view name_rest,
                                   std::string_view refusal);

}  // namespace kova::games
