#pragma once
#include <cstdint>

#include "platform/sys_error.h"

namespace kova::platform::posix {

// The Win32 code a Windows call would have failed with for this errno.
std::uint32_t win32_code_for_errno(int err);
SysError errno_error(int err);

}  // namespace kova::platform::posix
