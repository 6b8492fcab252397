#pragma once
// The start-up log "brumel-startup.log" in the user's temporary folder: one line per
// checkpoint reached, appended by every process of the executable. The program never
// reads it back; every failure to write a line is swallowed. A log that is a link or a
// file of several names (hard links) is left as it is, and standard error says so.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kova::app {

inline constexpr const char* kStartupLogName = "brumel-startup.log";
// Then the checkpoint's tag, "：" and where the log is.
inline constexpr const char* kStartupLogIsLink = "启动日志是链接或有多个名称的文件，未写入检查点 ";

// "SystemTime { intervals: N } tag\n" with N the precise FILETIME.
std::string startup_log_line(std::uint64_t filetime, std::string_view tag);

// Appends one line in a single write; opens and closes the file each time.
void write_startup_checkpoint(platform::Platform& platform, std::string_view tag);

}  // namespace kova::app
