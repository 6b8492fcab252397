#include "app/startup_log.h"

#include "platform/paths.h"

namespace kova::app {

std::string startup_log_line(std::uint64_t filetime, std::string_view tag) {
  std::string line = "SystemTime { intervals: ";
  line += std::to_string(filetime);
  line += " } ";
  line += tag;
  line += '\n';
  return line;
}

void write_startup_checkpoint(platform::Platform& platform, std::string_view tag) {
  auto folder = platform.environment.temp_folder();
  if (!folder) return;
  const std::string path = platform::paths::join(*folder, kStartupLogName);
  const std::string line = startup_log_line(platform.clock.precise_filetime(), tag);
  (void)platform.files.append_once(path, line);
}

}  // namespace kova::app
