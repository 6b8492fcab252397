#pragma once
// The one place text crosses between the system's UTF-8 strings and the UTF-16 the
// wide Win32 calls take. Invalid input is replaced (U+FFFD), never cut short.
#include <string>
#include <string_view>

namespace kova::platform::win32 {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// A path as the file calls take it: an absolute drive path that is too long for the
// classic limit gets the "\\?\" form, a UNC one "\\?\UNC\"; everything else is
// passed as it is.
std::wstring file_api_path(std::string_view path);

}  // namespace kova::platform::win32
