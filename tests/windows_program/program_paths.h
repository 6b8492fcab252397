#pragma once
// The executables under test, named on the command line:
//   windows_program_tests --kova PATH --platform-check PATH [gtest flags]
#include <string>

namespace kova::testing {

// The path given for "kova" or "platform-check"; empty when none was.
std::string program_path(const std::string& program);

}  // namespace kova::testing
