// Every method is the COM call it names; its HRESULT goes back as it is, and the out
// members are filled only when it succeeded.
#include "platform/win32/audio/win32_audio_devices.h"

#include "platform/win32/audio/friendly_name_key.h"
#include "platform/win32/audio/win32_audio_client.h"
#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {
namespace {

using Microsoft::WRL::ComPtr;

// A property value, cleared (its string freed) when it goes.
class OwnedPropVariant {
 public:
  OwnedPropVariant() { PropVariantInit(&value_); }
  ~OwnedPropVariant() { PropVariantClear(&value_); }
  OwnedPropVariant(const OwnedPropVariant&) = delete;
  OwnedPropVariant& operator=(const OwnedPropVariant&) = delete;
  PROPVARIANT* get() { return &value_; }
  // The value's text; empty when the property is not a string (not set at all).
  std::string text() const {
    return value_.vt == VT_LPWSTR && value_.pwszVal ? narrow(value_.pwszVal) : std::string();
  }

 private:
  PROPVARIANT value_;
};

class ComMMDevice final : public MMDevice {
 public:
  ComMMDevice(ComPtr<IMMDevice> device, SharedMtaUsage mta)
      : mta_(std::move(mta)), device_(std::move(device)) {}

  HResult get_id(std::string& id) override {
    LPWSTR text = nullptr;
    const HRESULT result = device_->GetId(&text);
    const CoTaskMemory<wchar_t> owned(text);
    const HResult answer = handed_out_answer(result, text != nullptr);
    if (hr_succeeded(answer)) id = narrow(text);
    return answer;
  }
  HResult get_friendly_name(std::string& name) override {
    ComPtr<IPropertyStore> store;
    const HRESULT opened = device_->OpenPropertyStore(STGM_READ, &store);
    if (const HResult answer = handed_out_answer(opened, store != nullptr); !hr_succeeded(answer))
      return answer;
    OwnedPropVariant value;
    const HRESULT result = store->GetValue(device_friendly_name_key(), value.get());
    if (SUCCEEDED(result)) name = value.text();
    return platform_hresult(result);
  }
  HResult get_state(std::uint32_t& state) override {
    DWORD value = 0;
    const HRESULT result = device_->GetState(&value);
    if (SUCCEEDED(result)) state = value;
    return platform_hresult(result);
  }
  HResult get_data_flow(DataFlow& flow) override {
    ComPtr<IMMEndpoint> endpoint;
    const HRESULT queried = device_.As(&endpoint);
    if (const HResult answer = handed_out_answer(queried, endpoint != nullptr);
        !hr_succeeded(answer))
      return answer;
    EDataFlow value = eRender;
    const HRESULT result = endpoint->GetDataFlow(&value);
    if (SUCCEEDED(result)) flow = static_cast<DataFlow>(value);
    return platform_hresult(result);
  }
  HResult activate_audio_client(std::unique_ptr<AudioClient>& client) override {
    ComPtr<IAudioClient> native;
    const HRESULT result = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                             reinterpret_cast<void**>(native.GetAddressOf()));
    return hand_out_audio_client(result, native, mta_, client);
  }

 private:
  SharedMtaUsage mta_;
  ComPtr<IMMDevice> device_;
};

class ComDeviceCollection final : public MMDeviceCollection {
 public:
  ComDeviceCollection(ComPtr<IMMDeviceCollection> devices, SharedMtaUsage mta)
      : mta_(std::move(mta)), devices_(std::move(devices)) {}
  HResult get_count(std::uint32_t& count) override {
    UINT value = 0;
    const HRESULT result = devices_->GetCount(&value);
    if (SUCCEEDED(result)) count = value;
    return platform_hresult(result);
  }
  HResult item(std::uint32_t index, std::unique_ptr<MMDevice>& device) override {
    ComPtr<IMMDevice> native;
    return hand_out<ComMMDevice>(devices_->Item(index, &native), native, mta_, device);
  }

 private:
  SharedMtaUsage mta_;
  ComPtr<IMMDeviceCollection> devices_;
};

class ComDeviceEnumerator final : public MMDeviceEnumerator {
 public:
  ComDeviceEnumerator(ComPtr<IMMDeviceEnumerator> enumerator, SharedMtaUsage mta)
      : mta_(std::move(mta)), enumerator_(std::move(enumerator)) {}
  HResult enum_audio_endpoints(DataFlow flow, std::uint32_t state_mask,
                               std::unique_ptr<MMDeviceCollection>& devices) override {
    ComPtr<IMMDeviceCollection> native;
    const HRESULT result =
        enumerator_->EnumAudioEndpoints(static_cast<EDataFlow>(flow), state_mask, &native);
    return hand_out<ComDeviceCollection>(result, native, mta_, devices);
  }
  HResult get_default_audio_endpoint(DataFlow flow, DeviceRole role,
                                     std::unique_ptr<MMDevice>& device) override {
    ComPtr<IMMDevice> native;
    const HRESULT result = enumerator_->GetDefaultAudioEndpoint(static_cast<EDataFlow>(flow),
                                                                static_cast<ERole>(role), &native);
    return hand_out<ComMMDevice>(result, native, mta_, device);
  }
  HResult get_device(const std::string& id, std::unique_ptr<MMDevice>& device) override {
    ComPtr<IMMDevice> native;
    return hand_out<ComMMDevice>(enumerator_->GetDevice(wide(id).c_str(), &native), native, mta_,
                                 device);
  }

 private:
  SharedMtaUsage mta_;
  ComPtr<IMMDeviceEnumerator> enumerator_;
};

}  // namespace

std::unique_ptr<MMDeviceEnumerator> wrap_device_enumerator(ComPtr<IMMDeviceEnumerator> enumerator,
                                                           SharedMtaUsage mta) {
  return std::make_unique<ComDeviceEnumerator>(std::move(enumerator), std::move(mta));
}

}  // namespace kova::platform::win32
