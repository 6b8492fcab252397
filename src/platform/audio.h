#pragma once
// Windows Core Audio as the audio engine calls it: COM entry, the true build number
// (RtlGetVersion), the device enumerator and its devices, and a shared-mode audio
// client with its capture, render and clock services. Each method answers the
// HRESULT the Windows method returns (RtlGetVersion its NTSTATUS) and fills its out
// members only on success. An object is released when destroyed.
//
// Text of a failure: `hresult_error_text` — the system's message and " (0x" eight
// upper-case digits ")", or the code alone when the system has no message.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/guid.h"
#include "platform/waits.h"

namespace kova::platform {

using HResult = std::uint32_t;

namespace hr {
inline constexpr HResult kOk = 0;
inline constexpr HResult kFalse = 1;
inline constexpr HResult kNotImplemented = 0x80004001;
inline constexpr HResult kNoInterface = 0x80004002;
inline constexpr HResult kPointer = 0x80004003;
inline constexpr HResult kFail = 0x80004005;
inline constexpr HResult kOutOfMemory = 0x8007000E;
inline constexpr HResult kInvalidArg = 0x80070057;
inline constexpr HResult kNotFound = 0x80070490;
inline constexpr HResult kChangedMode = 0x80010106;  // RPC_E_CHANGED_MODE
inline constexpr HResult kNotInitialized = 0x800401F0;
inline constexpr HResult kNotInitializedAudio = 0x88890001;  // AUDCLNT_E_NOT_INITIALIZED
inline constexpr HResult kAlreadyInitialized = 0x88890002;
inline constexpr HResult kWrongEndpointType = 0x88890003;
inline constexpr HResult kDeviceInvalidated = 0x88890004;
inline constexpr HResult kNotStopped = 0x88890005;
inline constexpr HResult kBufferTooLarge = 0x88890006;
inline constexpr HResult kOutOfOrder = 0x88890007;
inline constexpr HResult kUnsupportedFormat = 0x88890008;
inline constexpr HResult kInvalidSize = 0x88890009;
inline constexpr HResult kDeviceInUse = 0x8889000A;
inline constexpr HResult kBufferOperationPending = 0x8889000B;
inline constexpr HResult kServiceNotRunning = 0x88890010;
inline constexpr HResult kEventHandleNotExpected = 0x88890011;
inline constexpr HResult kEventHandleNotSet = 0x88890014;
inline constexpr HResult kBufferError = 0x88890018;
inline constexpr HResult kInvalidDevicePeriod = 0x88890020;
}  // namespace hr

inline bool hr_succeeded(HResult code) { return static_cast<std::int32_t>(code) >= 0; }

// "<message> (0xXXXXXXXX)" or "0xXXXXXXXX".
std::string hresult_error_text(HResult code);

enum class DataFlow : std::uint32_t { render = 0, capture = 1 };
enum class DeviceRole : std::uint32_t { console = 0, multimedia = 1, communications = 2 };

namespace device_state {
inline constexpr std::uint32_t kActive = 0x1;
inline constexpr std::uint32_t kDisabled = 0x2;
inline constexpr std::uint32_t kNotPresent = 0x4;
inline constexpr std::uint32_t kUnplugged = 0x8;
inline constexpr std::uint32_t kAll = 0xF;
}  // namespace device_state

inline constexpr std::uint16_t kWaveFormatPcm = 0x0001;
inline constexpr std::uint16_t kWaveFormatIeeeFloat = 0x0003;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM and KSDATAFORMAT_SUBTYPE_IEEE_FLOAT.
inline constexpr Guid kSubtypePcm{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr Guid kSubtypeIeeeFloat{0x00000003, 0x0000, 0x0010,
                                        {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// WAVEFORMATEX, with the WAVEFORMATEXTENSIBLE members that follow it when
// `format_tag` is kWaveFormatExtensible and `extra_size` is at least 22.
struct WaveFormat {
  std::uint16_t format_tag = kWaveFormatExtensible;
  std::uint16_t channels = 2;
  std::uint32_t samples_per_sec = 48000;
  std::uint32_t avg_bytes_per_sec = 48000 * 8;
  std::uint16_t block_align = 8;
  std::uint16_t bits_per_sample = 32;
  std::uint16_t extra_size = 22;
  std::uint16_t valid_bits_per_sample = 32;
  std::uint32_t channel_mask = 3;
  Guid sub_format = kSubtypeIeeeFloat;

  bool operator==(const WaveFormat&) const = default;
};

// The engine's stream format: 32-bit float stereo at `rate`, extensible, mask 3.
WaveFormat float_stereo_format(std::uint32_t rate);

// OSVERSIONINFOW's numbers.
// sizeof(OSVERSIONINFOW), the size RtlGetVersion is given.
inline constexpr std::uint32_t kOsVersionInfoSize = 276;
// The first build whose process loopback activation (AUDIOCLIENT_ACTIVATION_PARAMS) Windows
// documents.
inline constexpr std::uint32_t kProcessLoopbackFirstBuild = 20348;

struct OsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint32_t platform_id = 0;
};

inline constexpr std::uint32_t kShareModeShared = 0;
inline constexpr std::uint32_t kStreamFlagsLoopback = 0x00020000;
inline constexpr std::uint32_t kStreamFlagsEventCallback = 0x00040000;
inline constexpr std::uint32_t kStreamFlagsSrcDefaultQuality = 0x08000000;
inline constexpr std::uint32_t kStreamFlagsAutoConvertPcm = 0x80000000;
inline constexpr std::uint32_t kBufferFlagsDataDiscontinuity = 0x1;
inline constexpr std::uint32_t kBufferFlagsSilent = 0x2;
inline constexpr std::uint32_t kBufferFlagsTimestampError = 0x4;

// What IAudioCaptureClient::GetBuffer hands out; `data` may be null.
struct CapturePacketView {
  const std::uint8_t* data = nullptr;
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
  std::uint64_t device_position = 0;
  std::uint64_t qpc_position = 0;
};

class AudioCaptureClient {
 public:
  virtual ~AudioCaptureClient() = default;
  virtual HResult get_buffer(CapturePacketView& packet) = 0;
  virtual HResult release_buffer(std::uint32_t frames) = 0;
  virtual HResult get_next_packet_size(std::uint32_t& frames) = 0;
};

class AudioRenderClient {
 public:
  virtual ~AudioRenderClient() = default;
  // `data` may come back null.
  virtual HResult get_buffer(std::uint32_t frames, std::uint8_t*& data) = 0;
  virtual HResult release_buffer(std::uint32_t frames, std::uint32_t flags) = 0;
};

class AudioClock {
 public:
  virtual ~AudioClock() = default;
  virtual HResult get_frequency(std::uint64_t& frequency) = 0;
  // S_OK, or another success code when the position is not exact.
  virtual HResult get_position(std::uint64_t& position, std::uint64_t& qpc_position) = 0;
};

class AudioClient {
 public:
  virtual ~AudioClient() = default;
  virtual HResult initialize(std::uint32_t share_mode, std::uint32_t stream_flags, std::int64_t buffer_hns,
                             std::int64_t periodicity_hns, const WaveFormat& format) = 0;
  virtual HResult get_buffer_size(std::uint32_t& frames) = 0;
  virtual HResult get_current_padding(std::uint32_t& frames) = 0;
  virtual HResult get_mix_format(WaveFormat& format) = 0;
  virtual HResult get_device_period(std::int64_t& default_hns, std::int64_t& minimum_hns) = 0;
  virtual HResult start() = 0;
  virtual HResult stop() = 0;
  virtual HResult set_event_handle(EventHandle event) = 0;
  // GetService of IAudioCaptureClient, IAudioRenderClient, IAudioClock.
  virtual HResult get_capture_client(std::unique_ptr<AudioCaptureClient>& client) = 0;
  virtual HResult get_render_client(std::unique_ptr<AudioRenderClient>& client) = 0;
  virtual HResult get_clock(std::unique_ptr<AudioClock>& clock) = 0;
};

class MMDevice {
 public:
  virtual ~MMDevice() = default;
  virtual HResult get_id(std::string& id) = 0;
  // OpenPropertyStore(STGM_READ) and PKEY_Device_FriendlyName.
  virtual HResult get_friendly_name(std::string& name) = 0;
  virtual HResult get_state(std::uint32_t& state) = 0;
  // QueryInterface of IMMEndpoint, then GetDataFlow.
  virtual HResult get_data_flow(DataFlow& flow) = 0;
  virtual HResult activate_audio_client(std::unique_ptr<AudioClient>& client) = 0;
};

class MMDeviceCollection {
 public:
  virtual ~MMDeviceCollection() = default;
  virtual HResult get_count(std::uint32_t& count) = 0;
  virtual HResult item(std::uint32_t index, std::unique_ptr<MMDevice>& device) = 0;
};

class MMDeviceEnumerator {
 public:
  virtual ~MMDeviceEnumerator() = default;
  virtual HResult enum_audio_endpoints(DataFlow flow, std::uint32_t state_mask,
                                       std::unique_ptr<MMDeviceCollection>& devices) = 0;
  virtual HResult get_default_audio_endpoint(DataFlow flow, DeviceRole role, std::unique_ptr<MMDevice>& device) = 0;
  virtual HResult get_device(const std::string& id, std::unique_ptr<MMDevice>& device) = 0;
};

// The process-loopback virtual device and its AUDIOCLIENT_ACTIVATION_PARAMS: the
// activation type (1: process loopback), the target pid and the loopback mode (0:
// include the target's process tree), three little-endian 32-bit members — the
// 12-byte blob of the activation's VT_BLOB PROPVARIANT.
inline constexpr const char* kProcessLoopbackDevicePath = "VAD\\Process_Loopback";
inline constexpr std::uint32_t kActivationTypeProcessLoopback = 1;
inline constexpr std::uint32_t kProcessLoopbackIncludeTargetTree = 0;
using ActivationParamsBlob = std::array<std::uint8_t, 12>;
inline ActivationParamsBlob process_loopback_activation_params(std::uint32_t pid) {
  ActivationParamsBlob blob{};
  const std::uint32_t members[3] = {kActivationTypeProcessLoopback, pid, kProcessLoopbackIncludeTargetTree};
  for (int m = 0; m < 3; ++m)
    for (int b = 0; b < 4; ++b) blob[m * 4 + b] = static_cast<std::uint8_t>(members[m] >> (8 * b));
  return blob;
}

// IActivateAudioInterfaceCompletionHandler: ActivateCompleted, called once on a
// thread of the platform's choosing, possibly after the caller stopped waiting.
class ActivationCompletionHandler {
 public:
  virtual ~ActivationCompletionHandler() = default;
  virtual HResult activate_completed() = 0;
};

// IActivateAudioInterfaceAsyncOperation: GetActivateResult answers the call's HRESULT;
// on success `activate_result` is the activation's own HRESULT and `client` the
// activated IAudioClient (null when the activation failed or gave no interface).
class AudioInterfaceActivation {
 public:
  virtual ~AudioInterfaceActivation() = default;
  virtual HResult get_activate_result(HResult& activate_result, std::unique_ptr<AudioClient>& client) = 0;
};

class CoreAudio {
 public:
  virtual ~CoreAudio() = default;
  // CoInitializeEx(nullptr, COINIT_MULTITHREADED) and CoUninitialize, per thread.
  virtual HResult co_initialize_multithreaded() = 0;
  virtual void co_uninitialize() = 0;
  // CoCreateInstance(CLSID_MMDeviceEnumerator, CLSCTX_ALL).
  virtual HResult create_device_enumerator(std::unique_ptr<MMDeviceEnumerator>& enumerator) = 0;
  // RtlGetVersion with an OSVERSIONINFOW of `struct_size` bytes: an NTSTATUS.
  virtual std::uint32_t rtl_get_version(std::uint32_t struct_size, OsVersion& version) = 0;
  // ActivateAudioInterfaceAsync(device_path, IID_IAudioClient, a VT_BLOB PROPVARIANT of
  // `params`, the handler, out operation). The platform holds the handler until it has
  // called it; the operation may be asked for its result only after that call.
  virtual HResult activate_audio_interface_async(const std::string& device_path, const ActivationParamsBlob& params,
                                                 std::shared_ptr<ActivationCompletionHandler> handler,
                                                 std::unique_ptr<AudioInterfaceActivation>& operation) = 0;
};

}  // namespace kova::platform
