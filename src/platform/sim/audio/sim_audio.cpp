/*
 * Plays the part of Windows Core Audio for the simulated machine: it lists devices, opens
 * shared-mode render and loopback streams, moves their samples, reads their clocks and activates
 * process loopback. Control runs from enumerator to device to audio client, and from there to a
 * capture, render or clock object that shares the client's `SimStream`. One `Engine` stands behind
 * them all, and stream methods hold its mutex while they work. They ask the fault plan, take a
 * snapshot of the endpoint, check the stream and, where timing matters, catch up with the clock
 * before they look at buffers. A client has to be initialised before it hands out services, and an
 * event-driven one needs its event before it starts.
 */
#include "platform/sim/audio/sim_audio.h"

#include <algorithm>
#include <cstdio>

#include "platform/sim/audio/sim_audio_engine.h"

namespace kova::platform::sim {
namespace {

using Engine = SimCoreAudio::Engine;

// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): the device path names no device.
constexpr HResult kNoSuchDevice = 0x80070002;
using EnginePtr = std::shared_ptr<Engine>;

// This is a success code, so a caller that tests for failure alone takes an empty read for a
// packet.
constexpr HResult kBufferEmpty = 0x08890001;  // AUDCLNT_S_BUFFER_EMPTY
// An NTSTATUS, not an HRESULT, because RtlGetVersion answers in that form.
constexpr std::uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr std::uint32_t kOsVersionInfoExSize = 284;

// Counts this thread's initialisations not yet undone. Entering COM on one thread does not let
// another create an enumerator.
thread_local int t_com_entries = 0;  // NOLINT: COM's apartment is per thread

// Looks up a planned result under the API's own name. Callers return it before they touch state or
// outputs, so a faulted call leaves the stream as it was. An empty result means carry on.
std::optional<HResult> audio_fault(Engine& e, const char* name) {
  if (auto code = e.machine.faults().check(name)) return *code;
  return std::nullopt;
}

WaveFormat wave_format_of(const SimMixFormat& m) {
  WaveFormat f;
  f.channels = m.channels;
  f.samples_per_sec = m.sample_rate;
  f.bits_per_sample = m.bits;
  // Two channels of 32 bits give 2 * 32 / 8 = 8 bytes a frame, and at 48000 Hz the next line gives
  // 384000 bytes a second.
  f.block_align = static_cast<std::uint16_t>(m.channels * m.bits / 8);
  f.avg_bytes_per_sec = m.sample_rate * f.block_align;
  if (m.extensible) {
    f.format_tag = kWaveFormatExtensible;
    // The extensible form adds 22 bytes to the plain header: 2 for valid bits, 4 for the channel
    // mask and 16 for the sub-format GUID.
    f.extra_size = 22;
    f.valid_bits_per_sample = m.valid_bits;
    f.channel_mask = m.channel_mask;
    // A sample type other than "float" or "integer" is read as GUID text, which lets a state
    // present a sub-format of its own. Text that does not parse gives an all-zero GUID.
    f.sub_format = m.sample_type == "float"     ? kSubtypeIeeeFloat
                   : m.sample_type == "integer" ? kSubtypePcm
                                                : guid_from_text(m.sample_type).value_or(Guid{});
  } else {
    // A tag given in the state wins over the sample type. Without one, everything but "float" is
    // PCM.
    f.format_tag = m.format_tag.value_or(m.sample_type == "float" ? kWaveFormatIeeeFloat : kWaveFormatPcm);
    f.extra_size = 0;
    f.valid_bits_per_sample = 0;
    f.channel_mask = 0;
    f.sub_format = Guid{};
  }
  return f;
}

// Shared mode takes the mix format only (no conversion asked for).
bool fits_mix_format(const WaveFormat& f, const SimMixFormat& m) {
  const WaveFormat mix = wave_format_of(m);
  // Float is recognised in both its plain and its extensible form, so either fits a float mix of
  // the same shape. Without this test 32-bit integer samples would pass as float, since both have
  // the same block size.
  const bool is_float = (f.format_tag == kWaveFormatExtensible && f.sub_format == kSubtypeIeeeFloat) ||
                        f.format_tag == kWaveFormatIeeeFloat;
  return f.samples_per_sec == mix.samples_per_sec && f.channels == mix.channels &&
         f.bits_per_sample == mix.bits_per_sample && is_float == (m.sample_type == "float") &&
         f.block_align == mix.block_align;
}

// Text that is none of the three named states counts as not present, so such an endpoint is listed
// only when the mask asks for that bit.
std::uint32_t state_bits(const std::string& state) {
  if (state == "Active") return device_state::kActive;
  if (state == "Disabled") return device_state::kDisabled;
  if (state == "Unplugged") return device_state::kUnplugged;
  return device_state::kNotPresent;
}

class SimClock final : public AudioClock {
 public:
  SimClock(EnginePtr e, std::shared_ptr<SimStream> s) : e_(std::move(e)), s_(std::move(s)) {}
  HResult get_frequency(std::uint64_t& frequency) override {
    std::lock_guard lock(e_->mutex);
    if (auto f = audio_fault(*e_, "IAudioClock::GetFrequency")) return *f;
    const auto snap = e_->snapshot(s_->endpoint);
    if (HResult h = e_->stream_check(*s_, snap)) return h;
    // With the default frequency a position counts bytes: 48000 frames of 8 bytes make 384000
    // units a second. A caller has to divide by this value to get time.
    frequency = snap.endpoint->clock.frequency.value_or(std::uint64_t{s_->rate} * s_->block);
    return hr::kOk;
  }
  HResult get_position(std::uint64_t& position, std::uint64_t& qpc_position) override {
    std::lock_guard lock(e_->mutex);
    if (auto f = audio_fault(*e_, "IAudioClock::GetPosition")) return *f;
    const auto snap = e_->snapshot(s_->endpoint);
    if (HResult h = e_->stream_check(*s_, snap)) return h;
    e_->catch_up(s_->endpoint, snap);
    const auto& clock = snap.endpoint->clock;
    const std::uint64_t frequency = clock.frequency.value_or(std::uint64_t{s_->rate} * s_->block);
    // The period taken at the last boundary is still being played out: the position
    // stands at the end of the one before it.
    const std::uint64_t presented = s_->frames_played - std::min<std::uint64_t>(s_->frames_played, s_->period_frames);
    // The product is taken in 128 bits because frames times frequency can outgrow 64. With 1440
    // frames played in periods of 480, 960 are presented, which at 48000 Hz and frequency 384000
    // gives 7680. A drift of 1000 ppm then adds 7, the 7.68 being cut to a whole number.
    const auto exact = static_cast<unsigned __int128>(presented) * frequency / s_->rate;
    const auto drift = static_cast<__int128>(exact) * clock.drift_ppm / 1'000'000;
    position = static_cast<std::uint64_t>(static_cast<__int128>(exact) + drift);
    // The time is that of the last period boundary, not of this call, so that it belongs to the
    // position beside it. Units are 100 ns.
    qpc_position = s_->last_boundary_ns / 100;
    // S_FALSE still counts as success, and both outputs are filled in.
    return clock.imprecise ? hr::kFalse : hr::kOk;
  }

 private:
  EnginePtr e_;
  std::shared_ptr<SimStream> s_;
};

// Hands out the packet at the front of the queue, one at a time. `get_buffer` leaves it in the
// queue and `release_buffer` takes it off, so the data pointer stands on memory the stream still
// owns.
class SimCaptureClient final : public AudioCaptureClient {
 public:
  SimCaptureClient(EnginePtr e, std::shared_ptr<SimStream> s) : e_(std::move(e)), s_(std::move(s)) {}
  HResult get_buffer(CapturePacketView& packet) override {
    std::lock_guard lock(e_->mutex);
    if (auto f = audio_fault(*e_, "IAudioCaptureClient::GetBuffer")) return *f;
    const auto snap = e_->snapshot(s_->endpoint);
    if (HResult h = e_->stream_check(*s_, snap)) return h;
    // A second GetBuffer before the release is refused. It would otherwise hand out the same
    // packet twice, and could refill `garbage` under the first caller.
    if (s_->handed_out) return hr::kOutOfOrder;
    e_->catch_up(s_->endpoint, snap);
    // An empty read does not set `handed_out`, so the caller owes no release.
    if (s_->packets.empty()) {
      packet = CapturePacketView{};
      return kBufferEmpty;
    }
    CapturedPeriod& front = s_->packets.front();
    packet.frames = front.frames;
    packet.flags = front.flags;
    packet.device_position = front.device_position;
    packet.qpc_position = front.qpc_position;
    // A packet without samples is filled with 0x7F bytes, which as floats are about 3.4e38. A
    // caller that overlooks the silent flag thus gets loud nonsense instead of zeros. Eight bytes
    // are two float channels.
    if (front.samples.empty()) {
      // A silent packet's data is whatever the engine's buffer held.
      s_->garbage.assign(std::size_t{front.frames} * 8, 0x7F);
      packet.data = s_->garbage.data();
    } else {
      packet.data = reinterpret_cast<const std::uint8_t*>(front.samples.data());
    }
    // The call still succeeds and the packet still counts as handed out, so the caller has to
    // release it even though its data is null.
    if (e_->take_glitch(s_->endpoint, snap, "null_buffer")) packet.data = nullptr;
    s_->handed_out = true;
    return hr::kOk;
  }
  HResult release_buffer(std::uint32_t frames) override {
    std::lock_guard lock(e_->mutex);
    if (auto f = audio_fault(*e_, "IAudioCaptureClient::ReleaseBuffer")) return *f;
    const auto snap = e_->snapshot(s_->endpoint);
    if (HResult h = e_->stream_check(*s_, snap)) return h;
    // Releasing nothing after an empty GetBuffer is allowed.
    if (!s_->handed_out) return frames == 0 ? hr::kOk : hr::kOutOfOrder;
    // A release is all or nothing. For a packet of 480 frames, 480 takes it off the queue, 0 keeps
    // it so that the next GetBuffer returns it again, and 240 is refused with the packet still
    // handed out.
    if (frames != 0 && frames != s_->packets.front().frames) return hr::kInvalidSize;
    s_->handed_out = false;
    if (frames != 0) {
      s_->queued_frames -= s_->packets.front().frames;
      s_->packets.pop_front();
    }
    return hr::kOk;
  }
  HResult get_next_packet_size(std::uint32_t& frames) override {
    std::lock_guard lock(e_->mutex);
    if (auto f = audio_fault(*e_, "IAudioCaptureClient::GetNextPacketSize")) return *f;
    const auto snap = e_->snapshot(s_->endpoint);
    if (HResult h = e_->stream_check(*s_, snap)) return h;
    e_->catch_up(s_->endpoint, snap);
    // This is the size of the front packet, not the total queued, so a reader loops until it gets
    // 0.
    frames = s_->packets.empty() ? 0 : s_->packets.front().frames;
    return hr::kOk;
  }

 private:
  EnginePtr e_;
  std::shared_ptr<SimStream> s_;
};

// The caller writes into `staging`, and the release copies from there into the ring. Data not yet
// released therefore never reaches the ring.
class SimRenderClient final : public AudioRenderClient {
 public:
  SimRenderClient(EnginePtr e, std::shared_ptr<SimStream> s) : e_(std::move(e)), s_(std::move(s)) {}
  HResult get_buffer(std::uint32_t frames, std::uint8_t*& data) override {
    std::lock_guard lock(e_->mutex);
    if (auto f = audio_fault(*e_, "IAudioRenderClient::GetBuffer")) return *f;
    const auto snap = e_->snapshot(s_->endpoint);
    if (HResult h = e_->stream_check(*s_, snap)) return h;
    // `pending_frames` is an optional, so a request for 0 frames is also outstanding until it is
    // released.
    if (s_->pending_frames) return hr::kOutOfOrder;
    e_->catch_up(s_->endpoint, snap);
    // Catching up comes first so that frames played since the last call count as room. With a
    // buffer of 960 and a padding of 480, a request for 480 fits and one for 481 does not.
    if (frames > s_->buffer_frames - s_->padding) return hr::kBufferTooLarge;
    s_->staging.assign(std::size_t{frames} * 8, 0x7F);
    data = e_->take_glitch(s_->endpoint, snap, "null_buffer") ? nullptr : s_->staging.data();
    s_->pending_frames = frames;
    return hr::kOk;
  }
  HResult release_buffer(std::uint32_t frames, std::uint32_t flags) override {
    std::lock_guard lock(e_->mutex);
    if (auto f = audio_fault(*e_, "IAudioRenderClient::ReleaseBuffer")) return *f;
    const auto snap = e_->snapshot(s_->endpoint);
    if (HResult h = e_->stream_check(*s_, snap)) return h;
    if (!s_->pending_frames) return hr::kOutOfOrder;
    // Releasing fewer frames than were asked for is allowed, and the rest of `staging` is dropped.
    if (frames > *s_->pending_frames) return hr::kInvalidSize;
    const std::size_t ring_frames = s_->ring.size() / 2;
    const auto* samples = reinterpret_cast<const float*>(s_->staging.data());
    for (std::uint32_t i = 0; i < frames; ++i) {
      // New frames go behind those still waiting to be played. In a ring of 960 with `read_at` 600
      // and a padding of 480, the first lands at 1080 % 960 = 120.
      const std::size_t at = (s_->read_at + s_->padding + i) % ring_frames;
      // With the silent flag zeros are stored whatever `staging` holds, so the caller need not
      // have written to it.
      for (int c = 0; c < 2; ++c)
        s_->ring[at * 2 + c] = (flags & kBufferFlagsSilent) ? 0.0f : samples[std::size_t{i} * 2 + c];
    }
    s_->padding += frames;
    s_->pending_frames.reset();
    return hr::kOk;
  }

 private:
  EnginePtr e_;
  std::shared_ptr<SimStream> s_;
};

// Owns a stream that knows nothing but its endpoint's id until `initialize` fills in the rest.
// Service objects keep their own reference to the stream and so can outlive the client.
class SimAudioClient final : public AudioClient {
 public:
  SimAudioClient(EnginePtr e, std::string id) : e_(std::move(e)), s_(std::make_shared<SimStream>()) {
    s_->endpoint = std::move(id);
  }
  ~SimAudioClient() override {
    // The stream may live on in a capture, render or clock object, so it is marked stopped here
    // instead of relying on its destruction.
    std::lock_guard lock(e_->mutex);
    s_->started = false;
  }

  // Nothing is written to the stream until every check has passed, so a refused call can be tried
  // again with other arguments. The unnamed argument, the periodicity, is ignored.
  HResult initialize(std::uint32_t share_mode, std::uint32_t flags, std::int64_t buffer_hns, std::int64_t,
                     const WaveFormat& format) override {
    std::lock_guard lock(e_->mutex);
    if (auto f = audio_fault(*e_, "IAudioClient::Initialize")) return *f;
    const auto snap = e_->snapshot(s_->endpoint);
    if (!snap.service_running) return hr::kServiceNotRunning;
    if (!snap.endpoint || snap.endpoint->state != "Active") return hr::kDeviceInvalidated;
    if (s_->initialized) return hr::kAlreadyInitialized;
    const SimAudioEndpoint& ep = *snap.endpoint;
    if (share_mode != kShareModeShared) return hr::kUnsupportedFormat;
    // Whoever holds the device exclusively blocks the open; the holder's pid is not compared with
    // the caller's.
    if (ep.exclusive_pid) return hr::kDeviceInUse;
    const bool loopback = (flags & kStreamFlagsLoopback) != 0;
    if (loopback && ep.flow != "render") return hr::kWrongEndpointType;
    if (!fits_mix_format(format, ep.mix_format)) return hr::kUnsupportedFormat;
    // `start` divides by the period, so zero must not get past this point.
    if (ep.default_period_hns <= 0) return hr::kInvalidDevicePeriod;
    SimStream& s = *s_;
    s.waits = &e_->waits;
    s.loopback = loopback;
    // A stream is loopback, render or neither. One opened on a capture endpoint is neither, so
    // both `get_capture_client` and `get_render_client` refuse it.
    s.render = !loopback && ep.flow == "render";
    s.event_driven = (flags & kStreamFlagsEventCallback) != 0;
    // Remembers which mix format the stream was opened under, so that a later change of format can
    // be told from the one it fits.
    s.generation = ep.format_generation;
    s.rate = ep.mix_format.sample_rate;
    s.block = static_cast<std::uint32_t>(format.block_align);
    s.period_ns = static_cast<std::uint64_t>(ep.default_period_hns) * 100;
    // 48000 Hz with a period of 100000 units gives 480 frames; a fraction is cut off.
    s.period_frames = static_cast<std::uint32_t>(std::uint64_t{s.rate} * ep.default_period_hns / 10'000'000);
    const std::int64_t hns = std::max(buffer_hns, ep.default_period_hns);
    // The buffer holds at least one period, and the frame count is rounded up so that it never
    // falls short of the time asked for. At 44100 Hz, 150000 units are 661.5 frames and become
    // 662.
    s.buffer_frames = static_cast<std::uint32_t>((std::uint64_t{s.rate} * hns + 9'999'999) / 10'000'000);
    if (s.render) s.ring.assign(std::size_t{s.buffer_frames} * 2, 0.0f);
    s.initialized = true;
    e_->add_stream(s_);
    return hr::kOk;
  }
  HResult get_buffer_size(std::uint32_t& frames) override {
    return call("IAudioClient::GetBufferSize", [&] {
      frames = s_->buffer_frames;
      return hr::kOk;
    });
  }
  HResult get_current_padding(std::uint32_t& frames) override {
    return call("IAudioClient::GetCurrentPadding", [&](const EndpointSnapshot& snap) {
      e_->catch_up(s_->endpoint, snap);
      // For loopback the padding is what waits to be read; for render it is what waits to be
      // played.
      frames = s_->loopback ? s_->queued_frames : s_->padding;
      // One frame more than the buffer holds. A caller that subtracts this from the buffer size in
      // unsigned arithmetic wraps round to a huge count.
      if (e_->take_glitch(s_->endpoint, snap, "padding_overflow")) frames = s_->buffer_frames + 1;
      return hr::kOk;
    });
  }
  // Does not go through `call`, because a caller needs the mix format before it can initialise. A
  // disabled or unplugged endpoint still answers; one that is gone does not.
  HResult get_mix_format(WaveFormat& format) override {
    std::lock_guard lock(e_->mutex);
    if (auto f = audio_fault(*e_, "IAudioClient::GetMixFormat")) return *f;
    const auto snap = e_->snapshot(s_->endpoint);
    if (!snap.service_running) return hr::kServiceNotRunning;
    if (!snap.endpoint) return hr::kDeviceInvalidated;
    format = wave_format_of(snap.endpoint->mix_format);
    return hr::kOk;
  }
  // Like the mix format, the periods can be read before `initialize`.
  HResult get_device_period(std::int64_t& default_hns, std::int64_t& minimum_hns) override {
    std::lock_guard lock(e_->mutex);
    if (auto f = audio_fault(*e_, "IAudioClient::GetDevicePeriod")) return *f;
    const auto snap = e_->snapshot(s_->endpoint);
    if (!snap.service_running) return hr::kServiceNotRunning;
    if (!snap.endpoint) return hr::kDeviceInvalidated;
    default_hns = snap.endpoint->default_period_hns;
    minimum_hns = snap.endpoint->minimum_period_hns;
    return hr::kOk;
  }
  HResult start() override {
    // A held start keeps its caller waiting on the clock, the engine free meanwhile.
    const std::uint32_t hold_ms = [&] {
      std::lock_guard lock(e_->mutex);
      const auto snap = e_->snapshot(s_->endpoint);
      return snap.endpoint ? snap.endpoint->start_hold_ms : 0u;
    }();
    // The sleep stands outside the lock, as other streams would stall with it otherwise. `call`
    // then takes a fresh snapshot, so a device that went away during the hold is noticed.
    if (hold_ms > 0) e_->waits.sleep_for(std::chrono::milliseconds(hold_ms));
    return call("IAudioClient::Start", [&](const EndpointSnapshot& snap) {
      if (s_->started) return hr::kNotStopped;
      if (s_->event_driven && !s_->event) return hr::kEventHandleNotSet;
      e_->catch_up(s_->endpoint, snap);
      // Periods lie on a grid counted from the clock's zero, and the stream begins at the next
      // boundary strictly after now. With 10 ms periods, a start at 25 ms gives 25 / 10 + 1 = 3,
      // the boundary at 30 ms; a start at exactly 30 ms waits until 40 ms.
      const std::uint64_t next = e_->waits.monotonic_ns() / s_->period_ns + 1;
      s_->first_period = next;
      s_->started = true;
      if (s_->event) e_->waits.arm_periodic_signal(s_->event, next * s_->period_ns, s_->period_ns);
      return hr::kOk;
    });
  }
  HResult stop() override {
    return call("IAudioClient::Stop", [&](const EndpointSnapshot& snap) {
      // Stopping a stopped stream is not an error: S_FALSE is a success code.
      if (!s_->started) return hr::kFalse;
      // Time up to now is settled while the stream still counts as started, so this has to come
      // before the flag is cleared.
      e_->catch_up(s_->endpoint, snap);
      s_->started = false;
      if (s_->event) e_->waits.disarm_periodic_signal(s_->event);
      return hr::kOk;
    });
  }
  HResult set_event_handle(EventHandle event) override {
    return call("IAudioClient::SetEventHandle", [&] {
      // An event belongs only to a stream opened with the event callback flag, and `start` refuses
      // such a stream until it has one.
      if (!s_->event_driven) return hr::kEventHandleNotExpected;
      if (event == 0) return hr::kInvalidArg;
      s_->event = event;
      return hr::kOk;
    });
  }
  HResult get_capture_client(std::unique_ptr<AudioCaptureClient>& client) override {
    return call("IAudioClient::GetService", [&] {
      if (!s_->loopback) return hr::kWrongEndpointType;
      client = std::make_unique<SimCaptureClient>(e_, s_);
      return hr::kOk;
    });
  }
  HResult get_render_client(std::unique_ptr<AudioRenderClient>& client) override {
    return call("IAudioClient::GetService", [&] {
      if (!s_->render) return hr::kWrongEndpointType;
      client = std::make_unique<SimRenderClient>(e_, s_);
      return hr::kOk;
    });
  }
  HResult get_clock(std::unique_ptr<AudioClock>& clock) override {
    return call("IAudioClient::GetService", [&](const EndpointSnapshot& snap) {
      // Presence is looked at when the clock is handed out. `SimClock` does not look again, so one
      // obtained earlier goes on answering.
      if (!snap.endpoint->clock.present) return hr::kNoInterface;
      clock = std::make_unique<SimClock>(e_, s_);
      return hr::kOk;
    });
  }

 private:
  // A method of an initialised client: the fault plan, then the service and device.
  template <class F>
  HResult call(const char* name, F&& body) {
    // The body runs with the engine's mutex held, so it must neither take that mutex again nor
    // sleep.
    std::lock_guard lock(e_->mutex);
    if (auto f = audio_fault(*e_, name)) return *f;
    const auto snap = e_->snapshot(s_->endpoint);
    if (!snap.service_running) return hr::kServiceNotRunning;
    if (!s_->initialized) return hr::kNotInitializedAudio;
    if (HResult h = e_->stream_check(*s_, snap)) return h;
    // Lets a body that has no use for the snapshot leave the parameter out.
    if constexpr (std::is_invocable_v<F, const EndpointSnapshot&>)
      return body(snap);
    else
      return body();
  }

  EnginePtr e_;
  std::shared_ptr<SimStream> s_;
};

// What an activation answers once it has completed.
struct ActivationOutcome {
  // Guards the outcome between the completion and whoever asks for the result, apart from the
  // engine's mutex.
  std::mutex mutex;
  bool completed = false;
  // `hresult` is what the query for the result itself returns. `activate_hresult` is how the
  // activation went, and reaches the caller through an output.
  HResult hresult = hr::kOk;
  HResult activate_hresult = hr::kOk;
  std::uint32_t pid = 0;
};

constexpr HResult kIllegalMethodCall = 0x8000000E;  // E_ILLEGAL_METHOD_CALL

// Shares the outcome with the pending completion, so the caller may drop this object before the
// completion runs.
class SimActivation final : public AudioInterfaceActivation {
 public:
  SimActivation(EnginePtr e, std::shared_ptr<ActivationOutcome> outcome) : e_(std::move(e)), o_(std::move(outcome)) {}
  HResult get_activate_result(HResult& activate_result, std::unique_ptr<AudioClient>& client) override {
    std::lock_guard lock(o_->mutex);
    if (!o_->completed) return kIllegalMethodCall;
    if (!hr_succeeded(o_->hresult)) return o_->hresult;
    activate_result = o_->activate_hresult;
    // A failed activation still returns kOk, with the failure in `activate_result` and `client`
    // left untouched. On success the client is new and not yet initialised.
    if (hr_succeeded(o_->activate_hresult))
      client = std::make_unique<SimAudioClient>(e_, process_loopback_stream_id(o_->pid));
    return hr::kOk;
  }

 private:
  EnginePtr e_;
  std::shared_ptr<ActivationOutcome> o_;
};

// Reads the 32-bit little-endian member at `index`, so index 2 covers bytes 8 to 11. Bytes 01 02
// 00 00 give 0x0201 = 513. Building it byte by byte makes alignment and host byte order
// irrelevant.
std::uint32_t blob_member(const ActivationParamsBlob& blob, int index) {
  std::uint32_t value = 0;
  for (int b = 0; b < 4; ++b) value |= std::uint32_t{blob[index * 4 + b]} << (8 * b);
  return value;
}

// Holds an id and no endpoint data. State, name and activation are looked up afresh at each call,
// so a device object survives the removal of its endpoint and reports it.
class SimEndpointDevice final : public MMDevice {
 public:
  SimEndpointDevice(EnginePtr e, std::string id) : e_(std::move(e)), id_(std::move(id)) {}
  HResult get_id(std::string& id) override {
    if (auto f = audio_fault(*e_, "IMMDevice::GetId")) return *f;
    id = id_;
    return hr::kOk;
  }
  HResult get_friendly_name(std::string& name) override {
    if (auto f = audio_fault(*e_, "IMMDevice::OpenPropertyStore")) return *f;
    const auto snap = e_->snapshot(id_);
    if (!snap.endpoint) return hr::kDeviceInvalidated;
    name = snap.endpoint->name;
    return hr::kOk;
  }
  HResult get_state(std::uint32_t& state) override {
    if (auto f = audio_fault(*e_, "IMMDevice::GetState")) return *f;
    const auto snap = e_->snapshot(id_);
    // An endpoint that is gone is an answer here, not an error, unlike in `get_friendly_name`.
    state = snap.endpoint ? state_bits(snap.endpoint->state) : device_state::kNotPresent;
    return hr::kOk;
  }
  HResult get_data_flow(DataFlow& flow) override {
    if (auto f = audio_fault(*e_, "IMMEndpoint::GetDataFlow")) return *f;
    // The flow is read from the id's prefix, which `new_endpoint_id` writes, and so is still known
    // after the endpoint has gone. An id without the capture prefix counts as render.
    flow = id_.starts_with("{0.0.1.") ? DataFlow::capture : DataFlow::render;
    return hr::kOk;
  }
  HResult activate_audio_client(std::unique_ptr<AudioClient>& client) override {
    if (auto f = audio_fault(*e_, "IMMDevice::Activate")) return *f;
    const auto snap = e_->snapshot(id_);
    if (!snap.service_running) return hr::kServiceNotRunning;
    if (!snap.endpoint || snap.endpoint->state != "Active") return hr::kDeviceInvalidated;
    client = std::make_unique<SimAudioClient>(e_, id_);
    return hr::kOk;
  }

 private:
  EnginePtr e_;
  std::string id_;
};

// The list of ids is fixed when the devices are enumerated. Endpoints added later do not appear,
// and removed ones can still be fetched but then report themselves as gone.
class SimCollection final : public MMDeviceCollection {
 public:
  SimCollection(EnginePtr e, std::vector<std::string> ids) : e_(std::move(e)), ids_(std::move(ids)) {}
  HResult get_count(std::uint32_t& count) override {
    if (auto f = audio_fault(*e_, "IMMDeviceCollection::GetCount")) return *f;
    count = static_cast<std::uint32_t>(ids_.size());
    return hr::kOk;
  }
  HResult item(std::uint32_t index, std::unique_ptr<MMDevice>& device) override {
    if (auto f = audio_fault(*e_, "IMMDeviceCollection::Item")) return *f;
    if (index >= ids_.size()) return hr::kInvalidArg;
    device = std::make_unique<SimEndpointDevice>(e_, ids_[index]);
    return hr::kOk;
  }

 private:
  EnginePtr e_;
  std::vector<std::string> ids_;
};

class SimEnumerator final : public MMDeviceEnumerator {
 public:
  explicit SimEnumerator(EnginePtr e) : e_(std::move(e)) {}
  HResult enum_audio_endpoints(DataFlow flow, std::uint32_t mask,
                               std::unique_ptr<MMDeviceCollection>& devices) override {
    if (auto f = audio_fault(*e_, "IMMDeviceEnumerator::EnumAudioEndpoints")) return *f;
    const char* wanted = flow == DataFlow::render ? "render" : "capture";
    auto ids = e_->machine.with_state(MachineArea::audio, [&](const MachineState& s) {
      std::vector<std::string> out;
      // `mask` is a set of state bits, and an endpoint is listed if its own bit is among them.
      for (const SimAudioEndpoint& ep : s.audio.endpoints)
        if (ep.flow == wanted && (state_bits(ep.state) & mask) != 0) out.push_back(ep.id);
      return out;
    });
    devices = std::make_unique<SimCollection>(e_, std::move(ids));
    return hr::kOk;
  }
  HResult get_default_audio_endpoint(DataFlow flow, DeviceRole, std::unique_ptr<MMDevice>& device) override {
    if (auto f = audio_fault(*e_, "IMMDeviceEnumerator::GetDefaultAudioEndpoint")) return *f;
    auto id = e_->machine.with_state(MachineArea::audio, [&](const MachineState& s) -> std::optional<std::string> {
      // A default exists for render alone. If the chosen endpoint is not active the answer is not
      // found, with no fallback to another; the role makes no difference.
      if (flow != DataFlow::render || s.audio.default_render.empty()) return std::nullopt;
      for (const SimAudioEndpoint& ep : s.audio.endpoints)
        if (ep.id == s.audio.default_render && ep.state == "Active") return ep.id;
      return std::nullopt;
    });
    if (!id) return hr::kNotFound;
    device = std::make_unique<SimEndpointDevice>(e_, *id);
    return hr::kOk;
  }
  HResult get_device(const std::string& id, std::unique_ptr<MMDevice>& device) override {
    if (auto f = audio_fault(*e_, "IMMDeviceEnumerator::GetDevice")) return *f;
    // The endpoint may be in any state, so a disabled device can be fetched by id and asked about
    // it.
    const bool known = e_->machine.with_state(MachineArea::audio, [&](const MachineState& s) {
      return std::any_of(s.audio.endpoints.begin(), s.audio.endpoints.end(),
                         [&](const SimAudioEndpoint& ep) { return ep.id == id; });
    });
    if (!known) return hr::kNotFound;
    device = std::make_unique<SimEndpointDevice>(e_, id);
    return hr::kOk;
  }

 private:
  EnginePtr e_;
};

}  // namespace

// Serial 1 for render gives {0.0.0.00000000}.{6b1f0001-5a3c-4e1d-9c2b-000000000001}. The mask
// keeps the first group at eight digits; the last carries the whole serial, so ids stay distinct
// past 65535. The text is 55 characters long and fits the buffer.
std::string new_endpoint_id(bool capture, std::uint32_t serial) {
  char text[64];
  std::snprintf(text, sizeof text, "{0.0.%d.00000000}.{6b1f%04x-5a3c-4e1d-9c2b-%012x}", capture ? 1 : 0,
                serial & 0xFFFF, serial);
  return text;
}

// The engine is held by shared pointer because devices, clients and streams handed out can outlive
// this object.
SimCoreAudio::SimCoreAudio(SimMachine& machine, SimWaits& waits, FileSystem& files)
    : engine_(std::make_shared<Engine>(machine, waits, files)) {}

SimCoreAudio::~SimCoreAudio() = default;

// The first entry on a thread answers S_OK and further ones S_FALSE. Both count and need their own
// `co_uninitialize`; a faulted call does not count.
HResult SimCoreAudio::co_initialize_multithreaded() {
  if (auto f = audio_fault(*engine_, "CoInitializeEx")) return *f;
  return t_com_entries++ == 0 ? hr::kOk : hr::kFalse;
}

void SimCoreAudio::co_uninitialize() {
  // A surplus call is ignored, since a negative count would make the next initialisation look like
  // a nested one.
  if (t_com_entries > 0) --t_com_entries;
}

// Needs an earlier `co_initialize_multithreaded` on the calling thread itself.
HResult SimCoreAudio::create_device_enumerator(std::unique_ptr<MMDeviceEnumerator>& enumerator) {
  if (t_com_entries == 0) return hr::kNotInitialized;
  if (auto f = audio_fault(*engine_, "CoCreateInstance")) return *f;
  enumerator = std::make_unique<SimEnumerator>(engine_);
  return hr::kOk;
}

std::uint32_t SimCoreAudio::rtl_get_version(std::uint32_t struct_size, OsVersion& version) {
  if (auto f = audio_fault(*engine_, "RtlGetVersion")) return *f;
  // The size tells which of the two structure forms the caller passed; any other is refused before
  // `version` is written.
  if (struct_size != kOsVersionInfoSize && struct_size != kOsVersionInfoExSize) return kStatusInvalidParameter;
  const SimOsVersion os = engine_->machine.with_state(MachineArea::audio, [](const MachineState& s) { return s.os; });
  // Platform id 2 is the NT family.
  version = OsVersion{os.major, os.minor, os.build, 2};
  return 0;
}

// Returns kOk even when the activation is bound to fail. The failure is stored in the outcome and
// read through `operation` once the handler has been called.
HResult SimCoreAudio::activate_audio_interface_async(const std::string& device_path,
                                                     const ActivationParamsBlob& params,
                                                     std::shared_ptr<ActivationCompletionHandler> handler,
                                                     std::unique_ptr<AudioInterfaceActivation>& operation) {
  if (!handler) return hr::kPointer;
  if (auto f = audio_fault(*engine_, "ActivateAudioInterfaceAsync")) return *f;
  // The plan is copied now, so changing it later does not affect an activation already under way.
  const SimInterfaceActivation plan =
      engine_->machine.with_state(MachineArea::audio, [](const MachineState& s) { return s.audio.activation; });
  auto outcome = std::make_shared<ActivationOutcome>();
  outcome->hresult = plan.hresult;
  outcome->activate_hresult = plan.activate_hresult;
  // The blob's members are, in order, the activation type, the target pid and the loopback mode.
  outcome->pid = blob_member(params, 1);
  const bool process_loopback = device_path == kProcessLoopbackDevicePath &&
                                blob_member(params, 0) == kActivationTypeProcessLoopback &&
                                blob_member(params, 2) == kProcessLoopbackIncludeTargetTree;
  // A failure already in the plan is kept; this one and the build check below replace success
  // alone.
  if (!process_loopback && hr_succeeded(outcome->activate_hresult)) outcome->activate_hresult = hr::kInvalidArg;
  // Below the first build that documents it there is no process loopback device to activate.
  const std::uint32_t build =
      engine_->machine.with_state(MachineArea::audio, [](const MachineState& s) { return s.os.build; });
  if (process_loopback && build < kProcessLoopbackFirstBuild && hr_succeeded(outcome->activate_hresult))
    outcome->activate_hresult = kNoSuchDevice;
  // `operation` is set before the completion is scheduled, so that a completion without delay
  // finds it in place.
  operation = std::make_unique<SimActivation>(engine_, outcome);
  // With `never` the handler is not called and the outcome stays incomplete, so asking for the
  // result keeps answering kIllegalMethodCall.
  if (!plan.never)
    engine_->complete_later(plan.delay_ms, [outcome, handler = std::move(handler)] {
      {
        // The lock ends before the handler is called, because a handler will normally ask for the
        // result at once, and that takes the same mutex.
        std::lock_guard lock(outcome->mutex);
        outcome->completed = true;
      }
      handler->activate_completed();
    });
  return hr::kOk;
}

PlayedAudio SimCoreAudio::played(const std::string& endpoint_id) {
  std::lock_guard lock(engine_->mutex);
  const auto snap = engine_->snapshot(endpoint_id);
  // Catching up first brings in the periods that have passed since the last call on this endpoint.
  engine_->catch_up(endpoint_id, snap);
  // Uses `find` so that asking about an unknown endpoint creates no timeline; the answer is then
  // an empty `PlayedAudio`.
  const auto it = engine_->timelines_.find(endpoint_id);
  return it == engine_->timelines_.end() ? PlayedAudio{} : it->second.played;
}

}  // namespace kova::platform::sim
