/*
 * Opens a shared-mode output stream, feeds it stereo float frames and reads its device clock
 * against the host counter. `open_native_render` builds the object step by step and hands it over
 * only when each required step succeeded; the clock alone is optional. Writing runs from
 * `write_render_samples` through `write_render_frames`, which asks `render_padding` for the room
 * left and then pairs one get with one release. The free functions share the state in
 * `NativeRender`: the capacity bounds each write, `frames_written_` counts submitted frames, and
 * the frequency stored at opening is what later observations are compared with.
 */
#include "devices/native_render.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "devices/endpoint_open.h"

namespace kova::audio {
namespace {

using platform::HResult;
using platform::hr_succeeded;

constexpr const char* kOpenContext = "WASAPI 输出初始化";
// Twice 4,294,967,295, so the halved sample count still fits the 32-bit frame count that
// `write_render_samples` casts to.
constexpr std::uint64_t kMaxRenderSamples = 8'589'934'590ULL;

EngineError render_open_error(HResult h) { return map_wasapi_error(kOpenContext, h); }

}  // namespace

std::string_view render_clock_failure_name(RenderClockFailure failure) {
  switch (failure) {
    case RenderClockFailure::clock_unavailable: return "clock_unavailable";
    case RenderClockFailure::clock_frequency_invalid: return "clock_frequency_invalid";
    case RenderClockFailure::clock_qpc_invalid: return "clock_qpc_invalid";
    case RenderClockFailure::clock_frequency_changed: return "clock_frequency_changed";
  }
  return "clock_unavailable";
}

// The clock and render services come from the client, so they go first. Members are destroyed
// after this body, so `event_` closes its handle only once the client that signals it is gone.
NativeRender::~NativeRender() {
  clock_.reset();
  render_.reset();
  client_.reset();
}

EngineResult<NativeRender> open_native_render(platform::CoreAudio& audio, platform::Waits& waits,
                                              const std::string& endpoint_id, const platform::WaveFormat& format,
                                              std::int64_t buffer_hns) {
  const EndpointOpenRules rules{kOpenContext, "wrong_output", "输出桥拒绝非活动或非 render 设备"};
  auto client = activate_active_render_client(audio, endpoint_id, rules);
  if (!client) return engine_fail(client.error());
  NativeRender r;
  r.client_ = std::move(*client);
  HResult h = r.client_->initialize(platform::kShareModeShared, platform::kStreamFlagsEventCallback, buffer_hns, 0,
                                    format);
  if (!hr_succeeded(h)) return engine_fail(render_open_error(h));
  if (h = r.client_->get_buffer_size(r.buffer_frames_); !hr_succeeded(h)) return engine_fail(render_open_error(h));
  h = r.client_->get_render_client(r.render_);
  // A success code that brings no service is turned into a failure code, so the error never
  // carries a success.
  if (!hr_succeeded(h) || !r.render_) return engine_fail(render_open_error(hr_succeeded(h) ? platform::hr::kNoInterface : h));
  // A client without a clock still renders; its observations then fail.
  if (h = r.client_->get_clock(r.clock_); !hr_succeeded(h)) r.clock_.reset();
  // When the frequency cannot be read or is 0, the clock is kept but `clock_frequency_` stays
  // empty; an observation that later reads a non-zero frequency then answers
  // `clock_frequency_changed`.
  if (r.clock_) {
    std::uint64_t frequency = 0;
    if (hr_succeeded(r.clock_->get_frequency(frequency)) && frequency != 0) r.clock_frequency_ = frequency;
  }
  auto event = waits.create_event(false, false);
  if (!event) return engine_fail(render_open_error(hresult_of_win32(event.error().code)));
  // Owned at once, so each failure return below closes the handle.
  OwnedEvent owned(waits, *event);
  if (h = r.client_->set_event_handle(owned.get()); !hr_succeeded(h)) return engine_fail(render_open_error(h));
  // With a capacity of 0 no write could ever place a frame, so the opening fails here.
  if (owned.get() == 0 || r.buffer_frames_ == 0)
    return engine_fail("render_buffer_invalid", "输出设备没有返回有效的共享缓冲");
  r.event_ = std::move(owned);
  return r;
}

EngineResult<void> start_render_stream(NativeRender& r) {
  if (const HResult h = r.client_->start(); !hr_succeeded(h)) return engine_fail(map_wasapi_error("启动输出流", h));
  return {};
}

EngineResult<void> stop_render_stream(NativeRender& r) {
  if (const HResult h = r.client_->stop(); !hr_succeeded(h)) return engine_fail(map_wasapi_error("停止输出流", h));
  return {};
}

// Despite its name this answers the free room: a 960-frame buffer with 300 still queued gives 660.
// Padding above the capacity is refused first, since the unsigned subtraction would wrap to a huge
// count.
EngineResult<std::uint32_t> render_padding(NativeRender& r) {
  std::uint32_t padding = 0;
  if (const HResult h = r.client_->get_current_padding(padding); !hr_succeeded(h))
    return engine_fail(map_wasapi_error("读取输出缓冲占用", h));
  if (padding > r.buffer_frames_) return engine_fail("render_padding_invalid", "输出缓冲占用超过容量");
  return r.buffer_frames_ - padding;
}

EngineResult<std::uint32_t> write_render_frames(NativeRender& r, std::uint32_t frames, const float* samples) {
  auto free_frames = render_padding(r);
  if (!free_frames) return engine_fail(free_frames.error());
  const std::uint32_t k = std::min(*free_frames, frames);
  // A full buffer or an empty request ends here, before a device buffer is taken that would have
  // to be released.
  if (k == 0) return 0u;
  // Checked before the buffer is taken, so this failure leaves nothing to release and the counter
  // cannot wrap.
  if (r.frames_written_ > std::numeric_limits<std::uint64_t>::max() - k)
    return engine_fail("render_frame_overflow", "输出帧位溢出");
  std::uint8_t* data = nullptr;
  if (const HResult h = r.render_->get_buffer(k, data); !hr_succeeded(h))
    return engine_fail(map_wasapi_error("获取输出缓冲", h));
  if (!data) {
    (void)r.render_->release_buffer(k, 0);
    return engine_fail("null_render_buffer", "输出设备返回空的共享缓冲");
  }
  // Widened before multiplying: 2^29 frames times 8 would wrap to 0 in 32 bits.
  const std::size_t bytes = std::size_t{k} * 8;
  if (samples)
    std::memcpy(data, samples, bytes);
  else
    std::memset(data, 0, bytes);
  // Silence goes as zeros, never as a flag.
  if (const HResult h = r.render_->release_buffer(k, 0); !hr_succeeded(h))
    return engine_fail(map_wasapi_error("提交输出缓冲", h));
  // Counted only after the release succeeded, so a failed submission does not move the position.
  r.frames_written_ += k;
  return k;
}

// The answer is in frames, not samples: if 1,000 samples go in and 300 comes back, the caller
// continues at sample 600. An empty span still reads the padding, so a device failure shows, and
// then writes nothing; its possibly null pointer is not taken as a request for silence.
EngineResult<std::uint32_t> write_render_samples(NativeRender& r, std::span<const float> samples) {
  if (samples.size() % 2 != 0) return engine_fail("render_shape", "输出必须为完整双声道帧");
  if (samples.size() > kMaxRenderSamples) return engine_fail("buffer_limit", "输出样本数超过固定上限");
  return write_render_frames(r, static_cast<std::uint32_t>(samples.size() / 2), samples.data());
}

std::expected<RenderClockObservation, RenderClockFailure> observe_render_clock(NativeRender& r, HostTiming host) {
  using F = RenderClockFailure;
  if (!r.clock_) return std::unexpected(F::clock_unavailable);
  RenderClockObservation o;
  if (!hr_succeeded(r.clock_->get_frequency(o.device_frequency))) return std::unexpected(F::clock_unavailable);
  if (o.device_frequency == 0) return std::unexpected(F::clock_frequency_invalid);
  // The frequency is read again for each observation, because a position can only be turned into
  // time with the frequency it was counted at.
  if (!r.clock_frequency_ || *r.clock_frequency_ != o.device_frequency)
    return std::unexpected(F::clock_frequency_changed);
  const HResult position = r.clock_->get_position(o.device_position, o.position_qpc_hns);
  if (!hr_succeeded(position)) return std::unexpected(F::clock_unavailable);
  auto frequency = host.counter.query_performance_frequency();
  if (!frequency) return std::unexpected(F::clock_qpc_invalid);
  // The two monotonic reads enclose only the counter read, so their distance bounds the
  // uncertainty of matching both clocks. The counter's result is judged after the second read to
  // keep that interval short.
  o.host_before = host.clock.monotonic_ns();
  auto counter = host.counter.query_performance_counter();
  o.host_after = host.clock.monotonic_ns();
  if (!counter || *counter < 0 || *frequency <= 0) return std::unexpected(F::clock_qpc_invalid);
  // Ticks become 100-ns units: 7,500,000 ticks at 3,000,000 Hz give 25,000,000, or 2.5 s. The
  // product needs 128 bits, as at 10 MHz it passes 64 bits after about 51 hours. Negative counters
  // and a zero divisor were refused above.
  const unsigned __int128 hns =
      static_cast<unsigned __int128>(*counter) * 10'000'000u / static_cast<unsigned __int128>(*frequency);
  if (hns > std::numeric_limits<std::uint64_t>::max()) return std::unexpected(F::clock_qpc_invalid);
  o.qpc_now_hns = static_cast<std::uint64_t>(hns);
  o.precise = position == platform::hr::kOk;
  return o;
}

}  // namespace kova::audio
