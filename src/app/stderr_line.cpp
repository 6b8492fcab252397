#include "app/stderr_line.h"

#include <cstdio>
#include <string>

namespace kova::app {

void write_stderr_line(std::string_view line) {
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace kova::app
