#pragma once
// IMMDeviceEnumerator, IMMDeviceCollection and IMMDevice (with its IMMEndpoint and
// property store) behind the platform's device objects.
#include <windows.h>

#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <memory>

#include "platform/audio.h"
#include "platform/win32/audio/com_audio_support.h"

namespace kova::platform::win32 {

std::unique_ptr<MMDeviceEnumerator> wrap_device_enumerator(
    Microsoft::WRL::ComPtr<IMMDeviceEnumerator> enumerator, SharedMtaUsage mta);

}  // namespace kova::platform::win32
