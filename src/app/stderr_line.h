#pragma once
#include <string_view>

namespace kova::app {

// Writes a line and its line end to standard error in one write: start-up work that
// has no window to report to says so there.
void write_stderr_line(std::string_view line);

}  // namespace kova::app
