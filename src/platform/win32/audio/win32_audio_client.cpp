// Every method is the COM call it names; its HRESULT goes back as it is, and the out
// members are filled only when it succeeded.
#include "platform/win32/audio/win32_audio_client.h"

#include "platform/win32/audio/native_wave_format.h"
#include "platform/win32/waits/native_event.h"

namespace kova::platform::win32 {
namespace {

using Microsoft::WRL::ComPtr;

class ComCaptureClient final : public AudioCaptureClient {
 public:
  ComCaptureClient(ComPtr<IAudioCaptureClient> capture, SharedMtaUsage mta)
      : mta_(std::move(mta)), capture_(std::move(capture)) {}
  HResult get_buffer(CapturePacketView& packet) override {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 device_position = 0;
    UINT64 qpc_position = 0;
    const HRESULT result =
        capture_->GetBuffer(&data, &frames, &flags, &device_position, &qpc_position);
    if (SUCCEEDED(result))
      packet = CapturePacketView{data, frames, flags, device_position, qpc_position};
    return platform_hresult(result);
  }
  HResult release_buffer(std::uint32_t frames) override {
    return platform_hresult(capture_->ReleaseBuffer(frames));
  }
  HResult get_next_packet_size(std::uint32_t& frames) override {
    UINT32 size = 0;
    const HRESULT result = capture_->GetNextPacketSize(&size);
    if (SUCCEEDED(result)) frames = size;
    return platform_hresult(result);
  }

 private:
  SharedMtaUsage mta_;
  ComPtr<IAudioCaptureClient> capture_;
};

class ComRenderClient final : public AudioRenderClient {
 public:
  ComRenderClient(ComPtr<IAudioRenderClient> render, SharedMtaUsage mta)
      : mta_(std::move(mta)), render_(std::move(render)) {}
  HResult get_buffer(std::uint32_t frames, std::uint8_t*& data) override {
    BYTE* buffer = nullptr;
    const HRESULT result = render_->GetBuffer(frames, &buffer);
    if (SUCCEEDED(result)) data = buffer;
    return platform_hresult(result);
  }
  HResult release_buffer(std::uint32_t frames, std::uint32_t flags) override {
    return platform_hresult(render_->ReleaseBuffer(frames, flags));
  }

 private:
  SharedMtaUsage mta_;
  ComPtr<IAudioRenderClient> render_;
};

class ComAudioClock final : public AudioClock {
 public:
  ComAudioClock(ComPtr<IAudioClock> clock, SharedMtaUsage mta)
      : mta_(std::move(mta)), clock_(std::move(clock)) {}
  HResult get_frequency(std::uint64_t& frequency) override {
    UINT64 value = 0;
    const HRESULT result = clock_->GetFrequency(&value);
    if (SUCCEEDED(result)) frequency = value;
    return platform_hresult(result);
  }
  HResult get_position(std::uint64_t& position, std::uint64_t& qpc_position) override {
    UINT64 device = 0;
    UINT64 counter = 0;
    const HRESULT result = clock_->GetPosition(&device, &counter);
    if (SUCCEEDED(result)) position = device, qpc_position = counter;
    return platform_hresult(result);
  }

 private:
  SharedMtaUsage mta_;
  ComPtr<IAudioClock> clock_;
};

class ComAudioClient final : public AudioClient {
 public:
  ComAudioClient(ComPtr<IAudioClient> client, SharedMtaUsage mta)
      : mta_(std::move(mta)), client_(std::move(client)) {}

  HResult initialize(std::uint32_t share_mode, std::uint32_t stream_flags, std::int64_t buffer_hns,
                     std::int64_t periodicity_hns, const WaveFormat& format) override {
    const WAVEFORMATEXTENSIBLE native = native_wave_format(format);
    return platform_hresult(client_->Initialize(static_cast<AUDCLNT_SHAREMODE>(share_mode),
                                                stream_flags, buffer_hns, periodicity_hns,
                                                &native.Format, nullptr));
  }
  HResult get_buffer_size(std::uint32_t& frames) override {
    UINT32 size = 0;
    const HRESULT result = client_->GetBufferSize(&size);
    if (SUCCEEDED(result)) frames = size;
    return platform_hresult(result);
  }
  HResult get_current_padding(std::uint32_t& frames) override {
    UINT32 padding = 0;
    const HRESULT result = client_->GetCurrentPadding(&padding);
    if (SUCCEEDED(result)) frames = padding;
    return platform_hresult(result);
  }
  HResult get_mix_format(WaveFormat& format) override {
    WAVEFORMATEX* mix = nullptr;
    const HRESULT result = client_->GetMixFormat(&mix);
    const CoTaskMemory<WAVEFORMATEX> owned(mix);
    if (SUCCEEDED(result) && mix) format = platform_wave_format(*mix);
    return handed_out_answer(result, mix != nullptr);
  }
  HResult get_device_period(std::int64_t& default_hns, std::int64_t& minimum_hns) override {
    REFERENCE_TIME default_period = 0;
    REFERENCE_TIME minimum_period = 0;
    const HRESULT result = client_->GetDevicePeriod(&default_period, &minimum_period);
    if (SUCCEEDED(result)) default_hns = default_period, minimum_hns = minimum_period;
    return platform_hresult(result);
  }
  HResult start() override { return platform_hresult(client_->Start()); }
  HResult stop() override { return platform_hresult(client_->Stop()); }
  HResult set_event_handle(EventHandle event) override {
    return platform_hresult(client_->SetEventHandle(native_event(event)));
  }
  HResult get_capture_client(std::unique_ptr<AudioCaptureClient>& client) override {
    return service<IAudioCaptureClient, ComCaptureClient>(client);
  }
  HResult get_render_client(std::unique_ptr<AudioRenderClient>& client) override {
    return service<IAudioRenderClient, ComRenderClient>(client);
  }
  HResult get_clock(std::unique_ptr<AudioClock>& clock) override {
    return service<IAudioClock, ComAudioClock>(clock);
  }

 private:
  // GetService of `Native`, handed out as its platform object.
  template <class Native, class Wrapper, class Platform>
  HResult service(std::unique_ptr<Platform>& out) {
    ComPtr<Native> native;
    return hand_out<Wrapper>(client_->GetService(IID_PPV_ARGS(&native)), native, mta_, out);
  }

  SharedMtaUsage mta_;
  ComPtr<IAudioClient> client_;
};

}  // namespace

HResult hand_out_audio_client(HRESULT result, ComPtr<IAudioClient>& native,
                              const SharedMtaUsage& mta, std::unique_ptr<AudioClient>& client) {
  return hand_out<ComAudioClient>(result, native, mta, client);
}

}  // namespace kova::platform::win32
