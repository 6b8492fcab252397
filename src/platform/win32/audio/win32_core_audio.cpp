#include "platform/win32/audio/win32_core_audio.h"

#include <windows.h>

#include "platform/win32/audio/win32_audio_devices.h"
#include "platform/win32/audio/win32_interface_activation.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

using Microsoft::WRL::ComPtr;

using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOEXW*);

RtlGetVersionCall rtl_get_version_entry() {
  static const auto entry = reinterpret_cast<RtlGetVersionCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  return entry;
}

}  // namespace

HResult Win32CoreAudio::co_initialize_multithreaded() {
  return platform_hresult(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

void Win32CoreAudio::co_uninitialize() { CoUninitialize(); }

HResult Win32CoreAudio::create_device_enumerator(std::unique_ptr<MMDeviceEnumerator>& enumerator) {
  ComPtr<IMMDeviceEnumerator> native;
  // The system's coclass, not the platform's class of the same name.
  const HRESULT result =
      CoCreateInstance(__uuidof(::MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&native));
  const HResult answer = handed_out_answer(result, native != nullptr);
  // The apartment is held only once there is an object to hold it for: a thread
  // that has not entered COM still meets CO_E_NOTINITIALIZED above.
  if (hr_succeeded(answer))
    enumerator = wrap_device_enumerator(std::move(native), std::make_shared<const MtaUsage>());
  return answer;
}

std::uint32_t Win32CoreAudio::rtl_get_version(std::uint32_t struct_size, OsVersion& version) {
  const RtlGetVersionCall get = rtl_get_version_entry();
  if (!get) return kStatusProcedureNotFound;
  // The larger structure, whatever size the caller names: the system writes at most
  // the size it accepts, and refuses sizes it does not know.
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = struct_size;
  const auto status = static_cast<std::uint32_t>(get(&info));
  if (status == 0)
    version =
        OsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber, info.dwPlatformId};
  return status;
}

HResult Win32CoreAudio::activate_audio_interface_async(const std::string& device_path,
                                                       const ActivationParamsBlob& params,
                                                       std::shared_ptr<ActivationCompletionHandler> handler,
                                                       std::unique_ptr<AudioInterfaceActivation>& operation) {
  return activate_audio_interface(device_path, params, std::move(handler), operation);
}

}  // namespace kova::platform::win32
