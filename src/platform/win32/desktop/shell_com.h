#pragma once
// What the shell calls of this folder share: COM on the calling thread for the
// length of one call, and an HRESULT as the platform's error code.
#include <windows.h>

#include "platform/sys_error.h"
#include "platform/win32/com_scope.h"

namespace kova::platform::win32 {

// The shell's calls want a single-threaded apartment.
class ShellComScope : public ComScope {
 public:
  ShellComScope() : ComScope(COINIT_APARTMENTTHREADED) {}
};

// A Win32 failure wrapped in an HRESULT comes back as its Win32 code; any other
// HRESULT as it is.
inline std::unexpected<SysError> hresult_fail(HRESULT result) {
  const auto code = static_cast<std::uint32_t>(result);
  return sys_fail(HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : code);
}

}  // namespace kova::platform::win32
