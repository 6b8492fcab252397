#pragma once
#include "platform/audio.h"

namespace kova::platform::win32 {

// Core Audio of the machine: COM entry of the calling thread, the MMDevice API's
// enumerator, and ntdll's RtlGetVersion (looked up at first use; a system without
// it answers STATUS_PROCEDURE_NOT_FOUND). The objects keep the process's
// multithreaded apartment while they live (com_audio_support.h).
class Win32CoreAudio final : public CoreAudio {
 public:
  HResult co_initialize_multithreaded() override;
  void co_uninitialize() override;
  HResult create_device_enumerator(std::unique_ptr<MMDeviceEnumerator>& enumerator) override;
  std::uint32_t rtl_get_version(std::uint32_t struct_size, OsVersion& version) override;
  HResult activate_audio_interface_async(const std::string& device_path, const ActivationParamsBlob& params,
                                         std::shared_ptr<ActivationCompletionHandler> handler,
                                         std::unique_ptr<AudioInterfaceActivation>& operation) override;
};

}  // namespace kova::platform::win32
