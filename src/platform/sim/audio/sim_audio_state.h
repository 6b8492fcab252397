#pragma once
// The simulated machine's audio endpoints, what programs play into them, and the
// Windows version the machine reports (persisted area "audio").
//
// An endpoint id has the Windows form "{0.0.0.00000000}.{guid}" for render endpoints
// and "{0.0.1.00000000}.{guid}" for capture endpoints. Every stream on an endpoint
// runs on the endpoint's sample clock: one device period of frames per period.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kova::platform::sim {

// The endpoint's shared-mode mix format as GetMixFormat answers it.
struct SimMixFormat {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  // Bits each sample occupies and bits that carry signal.
  std::uint16_t bits = 32;
  std::uint16_t valid_bits = 32;
  // "float", "integer", or another sub-format as its GUID's text.
  std::string sample_type = "float";
  std::uint32_t channel_mask = 3;
  // false: a plain WAVEFORMATEX (tag PCM for "integer", IEEE float for "float", or
  // `format_tag` when set).
  bool extensible = true;
  std::optional<std::uint16_t> format_tag;

  bool operator==(const SimMixFormat&) const = default;
};

// The endpoint's device clock (IAudioClock).
struct SimAudioClock {
  // GetFrequency; absent: the sample rate times the mix format's block (bytes a second).
  std::optional<std::uint64_t> frequency;
  // false: the client offers no IAudioClock.
  bool present = true;
  // GetPosition answers S_FALSE instead of S_OK.
  bool imprecise = false;
  // The device position runs fast (positive) or slow against the counter.
  std::int64_t drift_ppm = 0;

  bool operator==(const SimAudioClock&) const = default;
};

// A glitch the next `count` periods (or calls) of the endpoint's streams meet:
// "discontinuity" and "timestamp_error" (packet flags), "late_event" (the stream
// event comes 30 ms late), "padding_overflow" (GetCurrentPadding answers more than
// the buffer), "null_buffer" (GetBuffer hands out no data pointer).
struct SimAudioGlitch {
  std::string kind;
  std::uint32_t count = 1;

  bool operator==(const SimAudioGlitch&) const = default;
};

struct SimAudioEndpoint {
  std::string id;
  // "render" or "capture".
  std::string flow = "render";
  // "Active", "Disabled", "NotPresent" or "Unplugged".
  std::string state = "Active";
  std::string name;
  SimMixFormat mix_format;
  std::int64_t default_period_hns = 100000;
  std::int64_t minimum_period_hns = 30000;
  SimAudioClock clock;
  // The first packet of every loopback stream carries the discontinuity flag.
  bool first_packet_discontinuity = false;
  // Raised by every mix-format change: streams opened before it are invalidated.
  std::uint32_t format_generation = 0;
  // A program holds the endpoint in exclusive mode: shared streams cannot start.
  std::optional<std::uint32_t> exclusive_pid;
  // The device stopped moving: no packets, no draining, the position stands.
  bool stalled = false;
  // The endpoint's mute: its loopback packets carry silence (flagged silent).
  bool muted = false;
  std::vector<SimAudioGlitch> glitches;
  // IAudioClient::Start of a stream on the endpoint answers only after this many
  // milliseconds of the process's time (a driver that hangs in its start).
  std::uint32_t start_hold_ms = 0;

  bool operator==(const SimAudioEndpoint&) const = default;
};

// A program playing into a render endpoint until it stops or exits. Signals: "sine"
// (frequency_hz, amplitude), "noise" (seeded, amplitude), "silence", "nan", "wav"
// (a 32-bit float or 16-bit PCM WAV file at `path` on the machine, looped).
struct SimAudioPlayback {
  std::uint32_t pid = 0;
  std::string endpoint;
  std::string signal = "sine";
  double frequency_hz = 1000;
  double amplitude = 0.5;
  std::uint64_t seed = 1;
  std::string path;

  bool operator==(const SimAudioPlayback&) const = default;
};

// How ActivateAudioInterfaceAsync on the process-loopback device goes: the completion
// arrives on a thread of its own after `delay_ms` of the caller's time, or never; the
// operation then answers `hresult` for GetActivateResult itself and `activate_hresult`
// for the activation.
struct SimInterfaceActivation {
  std::uint32_t delay_ms = 0;
  bool never = false;
  std::uint32_t hresult = 0;
  std::uint32_t activate_hresult = 0;

  bool operator==(const SimInterfaceActivation&) const = default;
};

struct SimAudio {
  std::vector<SimAudioEndpoint> endpoints;
  // The default render endpoint of the console role; empty: none.
  std::string default_render;
  std::vector<SimAudioPlayback> playing;
  SimInterfaceActivation activation;

  bool operator==(const SimAudio&) const = default;
};

// What RtlGetVersion reads.
struct SimOsVersion {
  std::uint32_t major = 10;
  std::uint32_t minor = 0;
  std::uint32_t build = 22631;

  bool operator==(const SimOsVersion&) const = default;
};

}  // namespace kova::platform::sim
