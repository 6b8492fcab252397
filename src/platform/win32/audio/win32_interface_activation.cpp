#include "platform/win32/audio/win32_interface_activation.h"

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include "platform/win32/audio/activation_completion_handler.h"
#include "platform/win32/audio/com_audio_support.h"
#include "platform/win32/audio/win32_audio_client.h"
#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {
namespace {

using Microsoft::WRL::ComPtr;

using ActivateCall = HRESULT(WINAPI*)(LPCWSTR, REFIID, PROPVARIANT*,
                                      IActivateAudioInterfaceCompletionHandler*,
                                      IActivateAudioInterfaceAsyncOperation**);

ActivateCall activate_entry() {
  static const auto entry = [] {
    HMODULE module = LoadLibraryExW(L"mmdevapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module ? reinterpret_cast<ActivateCall>(reinterpret_cast<void*>(
                        GetProcAddress(module, "ActivateAudioInterfaceAsync")))
                  : nullptr;
  }();
  return entry;
}

class ComActivation final : public AudioInterfaceActivation {
 public:
  ComActivation(ComPtr<IActivateAudioInterfaceAsyncOperation> operation, SharedMtaUsage mta)
      : mta_(std::move(mta)), operation_(std::move(operation)) {}
  HResult get_activate_result(HResult& activate_result,
                              std::unique_ptr<AudioClient>& client) override {
    HRESULT activated = S_OK;
    ComPtr<IUnknown> result;
    const HRESULT call = operation_->GetActivateResult(&activated, result.GetAddressOf());
    if (FAILED(call)) return platform_hresult(call);
    activate_result = platform_hresult(activated);
    if (FAILED(activated) || !result) return platform_hresult(call);
    // The activated interface as an IAudioClient; a refusal is the activation's answer.
    ComPtr<IAudioClient> native;
    const HRESULT queried = result.As(&native);
    const HResult handed = hand_out_audio_client(queried, native, mta_, client);
    if (!hr_succeeded(handed)) activate_result = handed;
    return platform_hresult(call);
  }

 private:
  SharedMtaUsage mta_;
  ComPtr<IActivateAudioInterfaceAsyncOperation> operation_;
};

}  // namespace

HResult activate_audio_interface(const std::string& device_path, const ActivationParamsBlob& params,
                                 std::shared_ptr<ActivationCompletionHandler> handler,
                                 std::unique_ptr<AudioInterfaceActivation>& operation) {
  if (!handler) return hr::kPointer;
  const ActivateCall activate = activate_entry();
  if (!activate) return hr::kNotImplemented;
  ActivationParamsBlob blob = params;
  PROPVARIANT variant{};
  variant.vt = VT_BLOB;
  variant.blob.cbSize = static_cast<ULONG>(blob.size());
  variant.blob.pBlobData = blob.data();
  HRESULT made = S_OK;
  IActivateAudioInterfaceCompletionHandler* native_handler =
      new_activation_completion_handler(std::move(handler), made);
  if (!native_handler) return platform_hresult(made);
  ComPtr<IActivateAudioInterfaceAsyncOperation> native;
  const std::wstring path = wide(device_path);
  const HRESULT result = activate(path.c_str(), __uuidof(IAudioClient), &variant, native_handler,
                                  native.GetAddressOf());
  // The system holds its own reference until it has called back.
  native_handler->Release();
  const HResult answer = handed_out_answer(result, native != nullptr);
  if (hr_succeeded(answer))
    operation =
        std::make_unique<ComActivation>(std::move(native), std::make_shared<const MtaUsage>());
  return answer;
}

}  // namespace kova::platform::win32
