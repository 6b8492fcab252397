#pragma once
// ActivateAudioInterfaceAsync (mmdevapi, looked up at first use: a system without it
// answers E_NOTIMPL) with a completion handler of our own: a small agile COM object
// that passes ActivateCompleted on to the platform's handler, on whatever thread the
// system calls it.
#include <memory>
#include <string>

#include "platform/audio.h"

namespace kova::platform::win32 {

HResult activate_audio_interface(const std::string& device_path, const ActivationParamsBlob& params,
                                 std::shared_ptr<ActivationCompletionHandler> handler,
                                 std::unique_ptr<AudioInterfaceActivation>& operation);

}  // namespace kova::platform::win32
