#pragma once
// Core Audio on the simulated machine (platform/audio.h). Endpoints, programs playing
// and faults are the machine's (area "audio", sim_audio_state.h); the streams are this
// process's own and run on the endpoint's sample clock over the process's time:
//
// - Every endpoint has a period grid (its default device period from the process's
//   time 0). At each period boundary the endpoint's render streams of this process
//   drain one period (an empty buffer plays counted silence), and the endpoint's mix
//   (what those streams played plus what programs play into it) becomes one packet
//   of every loopback capture on it. Nothing playing: no packet. Silence: a packet
//   flagged silent, whose data pointer holds garbage. A packet that does not fit in
//   the capture buffer beside those not yet read is lost, and the next one carries
//   the discontinuity flag.
// - A started stream's event is set at every period boundary (SimWaits's periodic
//   signal), so a thread waiting on it on virtual time wakes exactly then.
// - Render clock: position = frames played out × frequency ÷ rate (with the clock's
//   drift; the period taken at the last boundary still plays), its counter time the
//   last boundary; frequency = the clock's, or the rate
//   times the block.
// - A removed, disabled or unplugged endpoint, or one whose mix format changed, fails
//   every call of the streams opened on it with AUDCLNT_E_DEVICE_INVALIDATED; a
//   stopped Audiosrv fails every client call with AUDCLNT_E_SERVICE_NOT_RUNNING; an
//   exclusive holder fails a shared Initialize with AUDCLNT_E_DEVICE_IN_USE.
// - Every method can fail through the fault plan under its Windows name:
//   "CoInitializeEx", "CoCreateInstance", "RtlGetVersion" (an NTSTATUS),
//   "IMMDeviceEnumerator::EnumAudioEndpoints" / "::GetDefaultAudioEndpoint" /
//   "::GetDevice", "IMMDeviceCollection::GetCount" / "::Item", "IMMDevice::GetId" /
//   "::OpenPropertyStore" / "::GetState" / "::Activate", "IMMEndpoint::GetDataFlow",
//   "IAudioClient::Initialize" / "::GetBufferSize" / "::GetCurrentPadding" /
//   "::GetMixFormat" / "::GetDevicePeriod" / "::Start" / "::Stop" /
//   "::SetEventHandle" / "::GetService", "IAudioCaptureClient::GetBuffer" /
//   "::ReleaseBuffer" / "::GetNextPacketSize", "IAudioRenderClient::GetBuffer" /
//   "::ReleaseBuffer", "IAudioClock::GetFrequency" / "::GetPosition".
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio.h"
#include "platform/files.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/timing/sim_waits.h"

namespace kova::platform::sim {

// What this process's render streams played on one endpoint.
struct PlayedAudio {
  std::uint64_t frames = 0;
  std::uint64_t underrun_frames = 0;
  float peak = 0;
};

class SimCoreAudio final : public CoreAudio {
 public:
  SimCoreAudio(SimMachine& machine, SimWaits& waits, FileSystem& files);
  ~SimCoreAudio() override;

  HResult co_initialize_multithreaded() override;
  void co_uninitialize() override;
  HResult create_device_enumerator(std::unique_ptr<MMDeviceEnumerator>& enumerator) override;
  std::uint32_t rtl_get_version(std::uint32_t struct_size, OsVersion& version) override;
  HResult activate_audio_interface_async(const std::string& device_path, const ActivationParamsBlob& params,
                                         std::shared_ptr<ActivationCompletionHandler> handler,
                                         std::unique_ptr<AudioInterfaceActivation>& operation) override;

  // Test API.
  PlayedAudio played(const std::string& endpoint_id);

  struct Engine;

 private:
  std::shared_ptr<Engine> engine_;
};

// A new endpoint id of the Windows form for the flow ("render"/"capture").
std::string new_endpoint_id(bool capture, std::uint32_t serial);

}  // namespace kova::platform::sim
