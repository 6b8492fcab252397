#pragma once
// ActivateAudioInterfaceAsync (mmdevapi, looked up at first use: a system without it
// answers E_NOTIMPL) with a completion handler of our own
// (activation_completion_handler.h).
#include <memory>
#include <string>

#include "platform/audio.h"

namespace kova::platform::win32 {

HResult activate_audio_interface(const std::string& device_path, const ActivationParamsBlob& params,
                                 std::shared_ptr<ActivationCompletionHandler> handler,
                                 std::unique_ptr<AudioInterfaceActivation>& operation);

}  // namespace kova::platform::win32
