#pragma once
// The desktop's own lines on the standard error stream ("kova: " and the text), the
// start-up messages a redirected stream keeps: each is flushed when written, since the
// Windows run-time buffers a stream that is not a console.
#include <cstdio>
#include <string>
#include <string_view>

namespace kova::platform::win32 {

inline void write_start_line(std::string_view text) {
  const std::string line = "kova: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kova::platform::win32
