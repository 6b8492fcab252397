/*
 * Walks from enumerator to device to audio client and returns at the first step that fails.
 * Enumerator and device are locals, so only the client outlives the call.
 */
#include "devices/endpoint_open.h"

#include "devices/wasapi_error.h"

namespace kova::audio {

EngineResult<std::unique_ptr<platform::AudioClient>> activate_active_render_client(platform::CoreAudio& audio,
                                                                                   const std::string& endpoint_id,
                                                                                   const EndpointOpenRules& rules) {
  using platform::hr_succeeded;
  // A success code gets here only when the out pointer stayed null; it is reported as kPointer, so
  // that an error is not built from a success code.
  const auto failed = [&](platform::HResult h) {
    return engine_fail(map_wasapi_error(rules.context, hr_succeeded(h) ? platform::hr::kPointer : h));
  };
  std::unique_ptr<platform::MMDeviceEnumerator> enumerator;
  if (auto h = audio.create_device_enumerator(enumerator); !hr_succeeded(h) || !enumerator) return failed(h);
  std::unique_ptr<platform::MMDevice> device;
  if (auto h = enumerator->get_device(endpoint_id, device); !hr_succeeded(h) || !device) return failed(h);
  // Starts as the value that gets refused, so a flow left unwritten could not pass as render.
  platform::DataFlow flow = platform::DataFlow::capture;
  if (auto h = device->get_data_flow(flow); !hr_succeeded(h)) return failed(h);
  std::uint32_t state = 0;
  if (auto h = device->get_state(state); !hr_succeeded(h)) return failed(h);
  if (flow != platform::DataFlow::render || state != platform::device_state::kActive)
    return engine_fail(rules.refusal_code, rules.refusal_message);
  std::unique_ptr<platform::AudioClient> client;
  if (auto h = device->activate_audio_client(client); !hr_succeeded(h) || !client) return failed(h);
  return client;
}

}  // namespace kova::audio
