#pragma once
// Failures of Win32 calls as the platform layer reports them, and the codes an area
// that this build does not have yet answers with (ERROR_CALL_NOT_IMPLEMENTED and its
// counterparts in the other code families).
#include <cstdint>

#include "platform/sys_error.h"

namespace kova::platform::win32 {

inline constexpr std::uint32_t kNotBuilt = 120;                // ERROR_CALL_NOT_IMPLEMENTED
inline constexpr std::uint32_t kNotBuiltStatus = 0xC0000002;   // STATUS_NOT_IMPLEMENTED
inline constexpr std::uint32_t kNotBuiltHresult = 0x80004001;  // E_NOTIMPL
inline constexpr std::uint32_t kNotBuiltConfigRet = 0x18;      // CR_CALL_NOT_IMPLEMENTED
inline constexpr std::int32_t kNotBuiltPresentMonStatus = -1;
// STATUS_PROCEDURE_NOT_FOUND: what an ntdll or gdi32 call that this system does not
// export answers where it is looked up at first use.
inline constexpr std::uint32_t kStatusProcedureNotFound = 0xC000007A;

// The calling thread's last error (GetLastError) with the system's message.
SysError last_error();
inline std::unexpected<SysError> last_fail() { return std::unexpected<SysError>(last_error()); }
inline std::unexpected<SysError> not_built() { return sys_fail(kNotBuilt); }
// A Win32 status a call answered directly (the registry calls): success or failure.
inline SysResult<void> status_result(long status) {
  if (status == 0) return {};
  return sys_fail(static_cast<std::uint32_t>(status));
}

}  // namespace kova::platform::win32
