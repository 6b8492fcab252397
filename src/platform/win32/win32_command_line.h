#pragma once
// The running process's arguments (GetCommandLineW split as CommandLineToArgvW
// splits it), in UTF-8, the program first.
#include <string>
#include <vector>

namespace kova::platform::win32 {

std::vector<std::string> process_arguments();

}  // namespace kova::platform::win32
