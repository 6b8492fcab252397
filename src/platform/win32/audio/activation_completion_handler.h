#pragma once
// The completion handler given to ActivateAudioInterfaceAsync: an agile COM object
// that passes ActivateCompleted on to the platform's handler, on whatever thread the
// system calls it. It aggregates the free-threaded marshaler, so a handler the system
// marshals (IMarshal) reaches the same object from any apartment, and answers
// IInspectable as the system's asynchronous objects may ask.
#include <windows.h>

#include <mmdeviceapi.h>

#include <memory>

#include "platform/audio.h"

namespace kova::platform::win32 {

// A new handler with one reference for the caller; nullptr when the marshaler could
// not be made (`failure` then says why).
IActivateAudioInterfaceCompletionHandler* new_activation_completion_handler(
    std::shared_ptr<ActivationCompletionHandler> handler, HRESULT& failure);

}  // namespace kova::platform::win32
