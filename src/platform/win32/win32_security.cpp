#include "platform/win32/win32_security.h"

#include <windows.h>

#include <sddl.h>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

using RtlAdjustPrivilegeCall = LONG(NTAPI*)(ULONG, BOOLEAN, BOOLEAN, BOOLEAN*);

HANDLE handle_of(TokenHandle token) { return reinterpret_cast<HANDLE>(token.value); }

// GetTokenInformation into a buffer of the size the token asks for.
SysResult<std::vector<std::uint8_t>> token_information(TokenHandle token,
                                                       TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  GetTokenInformation(handle_of(token), kind, nullptr, 0, &size);
  if (size == 0) return last_fail();
  std::vector<std::uint8_t> buffer(size);
  if (!GetTokenInformation(handle_of(token), kind, buffer.data(), size, &size)) return last_fail();
  return buffer;
}

Luid luid_of(const LUID& luid) { return Luid{luid.LowPart, luid.HighPart}; }

// TOKEN_PRIVILEGES with room for `count` entries.
std::vector<std::uint8_t> privileges_buffer(std::size_t count) {
  return std::vector<std::uint8_t>(sizeof(TOKEN_PRIVILEGES) + count * sizeof(LUID_AND_ATTRIBUTES));
}

std::vector<PrivilegeState> states_of(const TOKEN_PRIVILEGES& privileges) {
  std::vector<PrivilegeState> out;
  for (DWORD i = 0; i < privileges.PrivilegeCount; ++i)
    out.push_back({luid_of(privileges.Privileges[i].Luid), privileges.Privileges[i].Attributes});
  return out;
}

}  // namespace

SysResult<TokenHandle> Win32Security::open_current_process_token(std::uint32_t access) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), access, &token)) return last_fail();
  return TokenHandle{reinterpret_cast<std::uintptr_t>(token)};
}

SysResult<std::uint32_t> Win32Security::token_is_elevated(TokenHandle token) {
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(handle_of(token), TokenElevation, &elevation, sizeof elevation, &size))
    return last_fail();
  return elevation.TokenIsElevated;
}

SysResult<std::vector<PrivilegeState>> Win32Security::token_privileges(TokenHandle token) {
  auto buffer = token_information(token, TokenPrivileges);
  if (!buffer) return std::unexpected(buffer.error());
  return states_of(*reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer->data()));
}

SysResult<Luid> Win32Security::lookup_privilege_value(const std::string& name) {
  LUID luid{};
  if (!LookupPrivilegeValueW(nullptr, wide(name).c_str(), &luid)) return last_fail();
  return luid_of(luid);
}

SysResult<AdjustedPrivileges> Win32Security::adjust_token_privileges(
    TokenHandle token, const std::vector<PrivilegeState>& new_state,
    std::size_t previous_capacity) {
  auto wanted = privileges_buffer(new_state.size());
  auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(wanted.data());
  privileges->PrivilegeCount = static_cast<DWORD>(new_state.size());
  for (std::size_t i = 0; i < new_state.size(); ++i) {
    privileges->Privileges[i].Luid.LowPart = new_state[i].luid.low_part;
    privileges->Privileges[i].Luid.HighPart = new_state[i].luid.high_part;
    privileges->Privileges[i].Attributes = new_state[i].attributes;
  }
  auto previous = privileges_buffer(previous_capacity);
  DWORD previous_size = static_cast<DWORD>(previous.size());
  if (!AdjustTokenPrivileges(
          handle_of(token), FALSE, privileges, previous_capacity ? previous_size : 0,
          previous_capacity ? reinterpret_cast<TOKEN_PRIVILEGES*>(previous.data()) : nullptr,
          previous_capacity ? &previous_size : nullptr))
    return last_fail();
  AdjustedPrivileges out;
  out.last_error = GetLastError();
  if (previous_capacity)
    out.previous = states_of(*reinterpret_cast<const TOKEN_PRIVILEGES*>(previous.data()));
  return out;
}

SysResult<void> Win32Security::close_token(TokenHandle token) {
  if (!CloseHandle(handle_of(token))) return last_fail();
  return {};
}

SysResult<std::string> Win32Security::token_user_sid(TokenHandle token) {
  auto buffer = token_information(token, TokenUser);
  if (!buffer) return std::unexpected(buffer.error());
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer->data())->User.Sid, &text))
    return last_fail();
  std::string out = narrow(text);
  LocalFree(text);
  return out;
}

RtlPrivilegeChange Win32Security::rtl_adjust_privilege(EntryPoint rtl_adjust_privilege,
                                                       std::uint32_t privilege, bool enable,
                                                       bool current_thread) {
  if (!rtl_adjust_privilege.value) return RtlPrivilegeChange{.status = 0xC0000005};
  BOOLEAN was_enabled = FALSE;
  const LONG status = reinterpret_cast<RtlAdjustPrivilegeCall>(rtl_adjust_privilege.value)(
      privilege, enable ? TRUE : FALSE, current_thread ? TRUE : FALSE, &was_enabled);
  return RtlPrivilegeChange{static_cast<std::uint32_t>(status), was_enabled != FALSE};
}

}  // namespace kova::platform::win32
