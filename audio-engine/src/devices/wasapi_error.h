#pragma once
// A failed Windows audio call as an engine error: "audio_service_unavailable" for
// AUDCLNT_E_SERVICE_NOT_RUNNING, "device_invalidated" for AUDCLNT_E_DEVICE_INVALIDATED
// (the two failures callers react to), "wasapi_error" for any other; the message is
// the context, ": " and the system's text with the HRESULT.
#include <string_view>

#include "engine/engine_error.h"
#include "platform/audio.h"

namespace kova::audio {

EngineError map_wasapi_error(std::string_view context, platform::HResult code);
// The HRESULT of a failed Win32 call (HRESULT_FROM_WIN32).
platform::HResult hresult_of_win32(std::uint32_t code);

}  // namespace kova::audio
