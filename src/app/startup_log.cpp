#include "app/startup_log.h"

#include "app/stderr_line.h"
#include "platform/paths.h"
#include "platform/unlinked_append.h"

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
  // The user's temporary folder is the user's: a link planted at the log's name would
  // carry this elevated process's write into any file it points to.
  const auto appended = platform::append_to_unlinked_file(platform.files, path, line);
  if (appended && *appended == platform::UnlinkedAppend::refused_link)
    write_stderr_line(kStartupLogIsLink + std::string(tag) + "：" + platform.files.location_for_people(path));
}

}  // namespace kova::app
