#include "platform/win32/audio/win32_interface_activation.h"

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <atomic>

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

// Agile (IAgileObject): the system may call it from any thread, without marshalling.
class CompletionHandler final : public IActivateAudioInterfaceCompletionHandler,
                                public IAgileObject {
 public:
  explicit CompletionHandler(std::shared_ptr<ActivationCompletionHandler> handler)
      : handler_(std::move(handler)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (id == __uuidof(IUnknown) || id == __uuidof(IActivateAudioInterfaceCompletionHandler))
      *object = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
    else if (id == __uuidof(IAgileObject))
      *object = static_cast<IAgileObject*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) override {
    return static_cast<HRESULT>(handler_->activate_completed());
  }

 private:
  ~CompletionHandler() = default;
  std::atomic<ULONG> references_{1};
  std::shared_ptr<ActivationCompletionHandler> handler_;
};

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
  auto* native_handler = new CompletionHandler(std::move(handler));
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
