#pragma once
// The opening both stream kinds share: an enumerator (the thread has entered COM),
// the device by its exact id, its data flow and state (a render endpoint that is
// active, or the caller's refusal), then an audio client. Every failed call becomes
// map_wasapi_error with the caller's context; a call that succeeds without handing
// out its interface counts as a failure.
#include <memory>
#include <string>

#include "engine/engine_error.h"
#include "platform/audio.h"

namespace kova::audio {

struct EndpointOpenRules {
  const char* context;
  const char* refusal_code;
  const char* refusal_message;
};

EngineResult<std::unique_ptr<platform::AudioClient>> activate_active_render_client(platform::CoreAudio& audio,
                                                                                   const std::string& endpoint_id,
                                                                                   const EndpointOpenRules& rules);

}  // namespace kova::audio
