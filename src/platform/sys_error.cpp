/*
 * Builds a SysError from a Win32 code and renders it as text, either with the decimal code or,
 * through hresult_from_win32 and hresult_text, with the hex HRESULT.
 */
#include "platform/sys_error.h"

#include <string_view>

#include "core/text.h"

namespace kova::platform {

SysError sys_error(std::uint32_t code) { return SysError{code, win32_message(code)}; }

std::string os_error_text(const SysError& error) {
  std::string out = error.message;
  if (!out.empty()) out += ' ';
  out += "(os error " + std::to_string(error.code) + ")";
  return out;
}

std::uint32_t hresult_from_win32(std::int32_t code) {
  if (code <= 0) return static_cast<std::uint32_t>(code);
  // Code 5 gives 0x80070005; a code above 0xFFFF loses its upper bits here.
  return (static_cast<std::uint32_t>(code) & 0xFFFF) | (7u << 16) | 0x80000000u;
}

std::string hresult_text(std::uint32_t hresult, const std::string& message) {
  // A message of nothing but white space counts as no message.
  const std::string_view trimmed = text::trim_end(message);
  if (trimmed.empty()) return text::hex32(hresult);
  return std::string(trimmed) + " (" + text::hex32(hresult) + ")";
}

std::string win32_hresult_text(const SysError& error) {
  return hresult_text(hresult_from_win32(static_cast<std::int32_t>(error.code)), error.message);
}

}  // namespace kova::platform
