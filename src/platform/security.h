#pragma once
// The current process's access token: OpenProcessToken(GetCurrentProcess()) and
// GetTokenInformation(TokenElevation).
#include <cstdint>

#include "platform/sys_error.h"

namespace kova::platform {

inline constexpr std::uint32_t kTokenQuery = 0x0008;

struct TokenHandle {
  std::uintptr_t value = 0;
};

class Security {
 public:
  virtual ~Security() = default;
  virtual SysResult<TokenHandle> open_current_process_token(std::uint32_t access) = 0;
  // TOKEN_ELEVATION.TokenIsElevated (a 4-byte value; non-zero means elevated).
  virtual SysResult<std::uint32_t> token_is_elevated(TokenHandle token) = 0;
  virtual SysResult<void> close_token(TokenHandle token) = 0;
};

}  // namespace kova::platform
