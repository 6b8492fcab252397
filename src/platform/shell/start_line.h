#pragma once
// The desktop's own lines on a standard stream ("kova: " and the text), the start-up
// messages a redirected stream keeps: each is flushed when written, since the Windows
// run-time buffers a stream that is not a console. A null stream takes nothing.
#include <cstdio>
#include <string>
#include <string_view>

namespace kova::platform::shell {

inline void write_start_line(std::string_view text, std::FILE* out = stderr) {
  if (!out) return;
  const std::string line = "kova: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace kova::platform::shell
