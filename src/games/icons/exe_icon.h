#pragma once
// An executable's icon as the page shows it: a PNG data URL, never a failure.
#include <string>

#include "games/icons/icon_cache.h"
#include "platform/shell_icons.h"

namespace kova::games {

inline constexpr const char* kPngDataUrlPrefix = "data:image/png;base64,";
inline constexpr int kShellIconFallbackSize = 32;

// The cached URL, else the shell's large icon read through GDI, else the shell's
// 32-pixel image, else the default game icon. The lock is not held while reading.
std::string exe_icon_data_url(platform::ShellIcons& shell, IconCache& cache, const std::string& path);

}  // namespace kova::games
