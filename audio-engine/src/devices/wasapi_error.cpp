/*
 * Turns Windows failure codes into engine errors, first widening plain Win32 codes to HRESULTs
 * where needed.
 */
#include "devices/wasapi_error.h"

#include <string>

namespace kova::audio {

EngineError map_wasapi_error(std::string_view context, platform::HResult code) {
  const char* name = code == platform::hr::kServiceNotRunning   ? "audio_service_unavailable"
                     : code == platform::hr::kDeviceInvalidated ? "device_invalidated"
                                                                : "wasapi_error";
  return EngineError{std::string(context) + ": " + platform::hresult_error_text(code), name};
}

platform::HResult hresult_of_win32(std::uint32_t code) {
  // Zero and codes with the top bit set, already failed HRESULTs, pass unchanged; access denied,
  // 5, becomes 0x80070005.
  if (code == 0 || (code & 0x80000000u) != 0) return code;
  return 0x80070000u | (code & 0xFFFFu);
}

}  // namespace kova::audio
