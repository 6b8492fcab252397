#include "platform/win32/security/win32_data_protection.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <limits>

#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

// Copies the system's output blob into our own memory, zeroes and frees it.
std::string take_blob(DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return bytes;
}

SysResult<DATA_BLOB> input_blob(std::span<const char> bytes) {
  if (bytes.size() > std::numeric_limits<DWORD>::max()) return sys_fail(kInvalidParameter);
  DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
  return in;
}

}  // namespace

SysResult<std::string> Win32DataProtection::protect(std::span<const char> plain) {
  auto in = input_blob(plain);
  if (!in) return std::unexpected(in.error());
  DATA_BLOB out{};
  if (!CryptProtectData(&*in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return last_fail();
  return take_blob(out);
}

SysResult<std::string> Win32DataProtection::unprotect(std::span<const char> blob) {
  auto in = input_blob(blob);
  if (!in) return std::unexpected(in.error());
  DATA_BLOB out{};
  if (!CryptUnprotectData(&*in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return last_fail();
  return take_blob(out);
}

}  // namespace kova::platform::win32
