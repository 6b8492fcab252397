#pragma once
// kova.exe is a windowed program: its entry (wWinMain, in the Win32 backend) first
// gives a tool mode the console it was started from, then calls this with the
// process's arguments. Defined by the executable's own main file.
#include <string>
#include <vector>

namespace kova::platform::win32 {

int windows_program_main(std::vector<std::string> args);

}  // namespace kova::platform::win32
