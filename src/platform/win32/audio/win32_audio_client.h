#pragma once
// IAudioClient and the services it hands out (IAudioCaptureClient,
// IAudioRenderClient, IAudioClock) behind the platform's audio client.
#include <windows.h>

#include <audioclient.h>
#include <wrl/client.h>

#include <memory>

#include "platform/audio.h"
#include "platform/win32/audio/com_audio_support.h"

namespace kova::platform::win32 {

// IMMDevice::Activate's answer: the client it handed out, as the platform's.
HResult hand_out_audio_client(HRESULT result, Microsoft::WRL::ComPtr<IAudioClient>& native,
                              const SharedMtaUsage& mta, std::unique_ptr<AudioClient>& client);

}  // namespace kova::platform::win32
