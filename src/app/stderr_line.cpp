#include "app/stderr_line.h"

#include <cstdio>
#include <string>

namespace kova::app {

void write_stderr_line(std::string_view line) {
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  // The Windows run-time buffers a redirected stderr: the line is there when written.
  std::fflush(stderr);
}

}  // namespace kova::app
