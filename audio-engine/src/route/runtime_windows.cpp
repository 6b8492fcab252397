#include "route/runtime_windows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "route/chain_handoff.h"

namespace kova::audio {
namespace {

constexpr std::uint64_t kPercentileRefreshNs = 500'000'000;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The streams of one route, stopped (results ignored) and released however the loop
// ends; the stop path stops them first and reports what failed.
struct RouteStreams {
  std::optional<CaptureBridge> capture;
  std::optional<NativeRender> output;
  std::optional<NativeRender> test;
  ~RouteStreams() {
    if (test) (void)stop_render_stream(*test);
    if (output) (void)stop_render_stream(*output);
    if (capture) (void)stop_capture_stream(*capture);
  }
};

struct ComScope {
  explicit ComScope(platform::CoreAudio& audio) : audio(audio) {}
  ~ComScope() { audio.co_uninitialize(); }
  platform::CoreAudio& audio;
};

// The chains the route thread lets go of go back to the controller in boxes: one box
// comes with every arriving chain, and one is kept while a crossfade runs for the
// chain it fades out.
class ChainReturns {
 public:
  explicit ChainReturns(ChainHandoff& chains) : chains_(chains) {}
  ~ChainReturns() { delete spare_; }

  void take_arrivals(RouteBlockState& s) {
    DspChain* box = nullptr;
    while (chains_.incoming.pop(box)) {
      std::optional<DspChain> dropped = switch_dsp_chain(s.current, s.transition_slot, std::move(*box));
      if (dropped) {
        *box = std::move(*dropped);
        give_back(box);
      } else if (!spare_) {
        spare_ = box;
      } else {
        give_back(box);
      }
    }
  }
  void retire_finished(RouteBlockState& s) {
    if (!s.finished) return;
    DspChain* box = std::exchange(spare_, nullptr);
    if (!box) return;  // a crossfade always starts with its box; kept as a guard
    *box = std::move(*s.finished);
    s.finished.reset();
    give_back(box);
  }

 private:
  void give_back(DspChain* box) {
    // The ring holds more than can be let go of between two controller calls; if it
    // ever were full, the chain is freed here rather than kept.
    if (!chains_.retired.push(box)) delete box;
  }
  ChainHandoff& chains_;
  DspChain* spare_ = nullptr;
};

std::span<std::uint8_t> bytes_of(std::span<float> samples) {
  return {reinterpret_cast<std::uint8_t*>(samples.data()), samples.size() * sizeof(float)};
}

EngineResult<void> stop_streams(RouteStreams& streams) {
  if (auto r = stop_capture_stream(*streams.capture); !r) return r;
  if (auto r = stop_render_stream(*streams.output); !r) return r;
  if (streams.test)
    if (auto r = stop_render_stream(*streams.test); !r) return r;
  return {};
}

}  // namespace

RouteSystem route_system(platform::Platform& p) { return RouteSystem{p.audio, p.waits, p.threads, p.clock, p.timing}; }

RouteBlockState make_route_block_state(std::uint32_t sample_rate, std::uint32_t output_limit,
                                       std::uint32_t capture_limit, DspChain chain, std::uint64_t now_ns) {
  RouteBlockState s;
  s.sample_rate = sample_rate;
  s.output_limit = output_limit;
  s.capture_limit = capture_limit;
  const std::size_t block_samples = std::size_t{2} * output_limit;
  s.source.assign(block_samples, 0.0f);
  s.block.assign(block_samples, 0.0f);
  s.transition.assign(block_samples, 0.0f);
  s.dry.assign(block_samples, 0.0f);
  s.current = std::move(chain);
  s.clock.sample_rate = sample_rate;
  s.ramp = new_dry_wet_ramp(sample_rate);
  s.percentiles_at_ns = now_ns;
  return s;
}

EngineResult<void> drain_capture(CaptureBridge& capture, std::span<float> scratch, RouteBlockState& s,
                                 SharedRouteState& shared, platform::Clock& clock) {
  RouteBlockCounters& c = s.counters;
  for (;;) {
    auto next = read_capture_packet_size(capture);
    if (!next) return std::unexpected(next.error());
    if (*next == 0) return {};
    auto packet = read_capture_buffer(capture, bytes_of(scratch));
    if (!packet) return std::unexpected(packet.error());
    if (packet->timestamp_error) return engine_fail("capture_timestamp", "捕获时间戳无效，已停止转发以避免错位");
    if (packet->discontinuity) c.discontinuities = saturating_add(c.discontinuities, 1);
    const std::span<const float> samples(scratch.data(), std::size_t{2} * packet->frames);
    float peak = 0.0f;
    for (const float v : samples) {
      if (!std::isfinite(v)) return engine_fail("capture_nonfinite", "Capture returned nonfinite PCM");
      peak = std::max(peak, std::fabs(v));
    }
    const std::uint64_t now = clock.monotonic_ns();
    if (now - std::min(now, s.percentiles_at_ns) >= kPercentileRefreshNs) {
      s.percentiles = dsp_timing_percentiles(s.timing);
      s.percentiles_at_ns = now;
    }
    if (s.queue.size() + samples.size() > kRouteQueueSamples) {
      shared.publish_queue_overflow();
      return engine_fail("route_queue_overflow", "实时音频队列超过固定上限，已停止以避免持续延迟");
    }
    route_queue_extend(s.queue, samples);
    c.queue_high_watermark_frames = std::max<std::uint64_t>(c.queue_high_watermark_frames, s.queue.size() / 2);
    c.frames_processed = saturating_add(c.frames_processed, packet->frames);
    c.captured_peak = std::max(c.captured_peak, peak);
  }
}

EngineResult<void> process_route_block(NativeRender& output, HostTiming host, RouteBlockState& s,
                                       SharedRouteState& shared) {
  RouteBlockCounters& c = s.counters;
  auto writable = render_padding(output);
  if (!writable) return std::unexpected(writable.error());
  if (*writable == 0) return {};
  const std::uint32_t want = std::min(*writable, s.output_limit);
  const std::uint32_t take = static_cast<std::uint32_t>(std::min<std::size_t>(s.queue.size() / 2, want));
  if (s.queue.size() < 2) {
    c.trusted = false;
    c.set_last_error("clock_no_source_block");
  } else {
    const std::size_t n = std::size_t{2} * take;
    const std::span<float> source(s.source.data(), n);
    const std::span<float> block(s.block.data(), n);
    s.queue.pop_front(source);
    // The clock and the schedule decide whether processed audio may go out.
    bool accepted = false;
    std::uint64_t deadline = 0;
    auto observation = observe_render_clock(output, host);
    std::expected<std::uint64_t, ClockErrorKind> scheduled = std::unexpected(ClockErrorKind::clock_unavailable);
    if (!observation) {
      scheduled = std::unexpected(clock_error_of(observation.error()));
    } else if (auto reading = advance_render_clock(s.clock, *observation); !reading) {
      scheduled = std::unexpected(reading.error());
    } else {
      scheduled = schedule_submit_deadline(*reading, output.frames_written(), host.clock.monotonic_ns());
    }
    if (scheduled) {
      accepted = true;
      deadline = *scheduled;
      c.trusted_observations = saturating_add(c.trusted_observations, 1);
    } else {
      c.rejected_observations = saturating_add(c.rejected_observations, 1);
      c.set_last_error(clock_error_code(scheduled.error()));
    }
    std::copy(source.begin(), source.end(), block.begin());
    const std::uint64_t started = host.clock.monotonic_ns();
    if (auto r = crossfade_preset_transition(s.current, s.transition_slot, block,
                                             std::span<float>(s.transition.data(), n), take, s.finished);
        !r)
      return r;
    const std::uint64_t elapsed = (host.clock.monotonic_ns() - started) / 1000;
    c.dsp_blocks = saturating_add(c.dsp_blocks, 1);
    c.dsp_processing_micros = saturating_add(c.dsp_processing_micros, elapsed);
    c.dsp_max_block_micros = std::max(c.dsp_max_block_micros, elapsed);
    push_block_time(s.timing, elapsed);
    if (elapsed > dsp_block_budget_micros(take, s.sample_rate)) c.dsp_deadline_misses = saturating_add(c.dsp_deadline_misses, 1);
    const bool allow = accepted && host.clock.monotonic_ns() < deadline;
    // The dry block is what the chain would have let through at this moment.
    const std::span<float> dry(s.dry.data(), n);
    s.dry_delay.delay(source, dry, s.current.latency_frames());
    c.trusted = ramp_dry_to_wet(s.ramp, dry, block, allow);
    if (c.trusted) {
      c.set_last_error("");
    } else {
      c.original_blocks = saturating_add(c.original_blocks, 1);
      if (allow) {
        c.invalid_dsp_blocks = saturating_add(c.invalid_dsp_blocks, 1);
        c.set_last_error("clock_dsp_nonfinite");
      } else if (accepted) {
        c.late_blocks = saturating_add(c.late_blocks, 1);
        c.set_last_error("clock_submit_deadline_missed");
      }
    }
    auto written = write_render_frames(output, take, block.data());
    if (!written) return std::unexpected(written.error());
    if (*written < take)
      return engine_fail("render_short_write", "输出设备只接受了部分音频帧，已停止转发以避免丢帧");
  }
  if (want > take) {
    if (c.frames_processed > 0) c.output_underflows = saturating_add(c.output_underflows, 1);
    auto written = write_render_frames(output, want - take, nullptr);
    if (!written) return std::unexpected(written.error());
    if (*written < want - take)
      return engine_fail("render_silence_short_write", "输出设备无法补齐静音帧，已停止转发以避免欠载");
  }
  c.queue_overflows = 0;
  c.queue_frames = s.queue.size() / 2;
  c.estimated_latency_ms = estimated_route_latency_ms(s.output_limit, s.capture_limit, c.queue_frames, s.sample_rate);
  c.dsp_cpu_percent = dsp_cpu_percent(c.dsp_processing_micros, c.frames_processed, s.sample_rate);
  c.dsp_p50_block_micros = s.percentiles.p50;
  c.dsp_p95_block_micros = s.percentiles.p95;
  c.dsp_p99_block_micros = s.percentiles.p99;
  c.active = c.trusted;
  shared.publish(c);
  return {};
}

EngineResult<void> wait_audio_events(platform::Waits& waits, platform::EventHandle capture,
                                     platform::EventHandle output) {
  const platform::EventHandle events[] = {capture, output};
  const auto answer = waits.wait_for_multiple_objects(events, kRouteEventWaitMs);
  if (answer.result == platform::kWaitObject0 || answer.result == platform::kWaitObject0 + 1 ||
      answer.result == platform::kWaitTimeout)
    return {};
  return engine_fail("event_error", "音频事件等待失败");
}

EngineResult<void> write_test_signal(NativeRender& test, std::span<float> tone, float& phase,
                                     std::uint32_t sample_rate) {
  if (tone.size() < 2 || sample_rate == 0) return {};
  auto free_frames = render_padding(test);
  if (!free_frames) return std::unexpected(free_frames.error());
  const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(tone.size() / 2), *free_frames);
  const float step = 440.0f / static_cast<float>(sample_rate);
  for (std::uint32_t i = 0; i < n; ++i) {
    const float v = std::sin(phase * 6.2831855f) * 0.05f;
    tone[2 * i] = v;
    tone[2 * i + 1] = v;
    phase += step;
    phase -= std::trunc(phase);
  }
  auto written = write_render_frames(test, n, tone.data());
  if (!written) return std::unexpected(written.error());
  if (*written < n)
    return engine_fail("test_signal_short_write", "高级设备诊断测试音未能完整写入声音来源播放端点");
  return {};
}

EngineResult<void> run_route_loop(const RouteSystem& sys, const RouteConfig& config, const RouteLoopLinks& links) {
  if (!platform::hr_succeeded(sys.audio.co_initialize_multithreaded())) {
    const EngineError error{"音频线程 COM MTA 初始化失败", "com_init"};
    EngineResult<void> report = std::unexpected(error);
    (void)links.startup.try_send(report);
    return std::unexpected(error);
  }
  ComScope com(sys.audio);
  const platform::WaveFormat format = platform::float_stereo_format(config.sample_rate);
  const auto buffer_hns = static_cast<std::int64_t>(
      std::min<std::uint64_t>(config.buffer_hns, std::numeric_limits<std::int64_t>::max()));
  RouteStreams streams;
  auto capture = open_capture_bridge(sys.audio, sys.waits, config.source_endpoint_id, format, buffer_hns);
  if (!capture) return std::unexpected(capture.error());
  streams.capture.emplace(std::move(*capture));
  auto output = open_native_render(sys.audio, sys.waits, config.output_endpoint_id, format, buffer_hns);
  if (!output) return std::unexpected(output.error());
  streams.output.emplace(std::move(*output));
  if (config.test_signal && config.source_endpoint_id != config.output_endpoint_id) {
    auto test = open_native_render(sys.audio, sys.waits, config.source_endpoint_id, format, buffer_hns);
    if (!test) return std::unexpected(test.error());
    streams.test.emplace(std::move(*test));
  }
  auto capture_frames = read_capture_buffer_size(*streams.capture);
  if (!capture_frames) return std::unexpected(capture_frames.error());
  const std::uint32_t capture_limit = std::min(*capture_frames, kRouteBlockLimitFrames);
  const std::uint32_t output_limit = std::min(streams.output->buffer_frames(), kRouteBlockLimitFrames);
  if (capture_limit == 0 || output_limit == 0)
    return engine_fail("route_buffer_invalid", "捕获或输出设备返回了空的共享缓冲");
  auto chain = build_dsp_chain(config.dsp, config.reference, config.sample_rate);
  if (!chain) return std::unexpected(chain.error());
  const HostTiming host{sys.clock, sys.counter};
  RouteBlockState s =
      make_route_block_state(config.sample_rate, output_limit, capture_limit, std::move(*chain), sys.clock.monotonic_ns());
  std::vector<float> scratch(std::size_t{2} * capture_limit, 0.0f);
  std::vector<float> tone;
  if (streams.test) tone.assign(std::size_t{2} * std::min(streams.test->buffer_frames(), kRouteBlockLimitFrames), 0.0f);
  float phase = 0.0f;
  ChainReturns returns(links.chains);

  if (auto w = write_render_frames(*streams.output, output_limit, nullptr); !w) return std::unexpected(w.error());
  if (auto r = start_capture_stream(*streams.capture); !r) return r;
  if (auto r = start_render_stream(*streams.output); !r) return r;
  if (streams.test) {
    if (auto r = start_render_stream(*streams.test); !r) return r;
    if (auto r = write_test_signal(*streams.test, tone, phase, config.sample_rate); !r) return r;
  }
  report_route_state(links.state, "running", "bypass");
  EngineResult<void> started;
  (void)links.startup.try_send(started);

  // From here on a pass allocates nothing and waits only for the devices.
  while (!links.stop.load(std::memory_order_acquire)) {
    if (streams.test)
      if (auto r = write_test_signal(*streams.test, tone, phase, config.sample_rate); !r) return r;
    returns.take_arrivals(s);
    if (auto r = wait_audio_events(sys.waits, streams.capture->event(), streams.output->event()); !r) return r;
    if (auto r = drain_capture(*streams.capture, scratch, s, links.state, sys.clock); !r) return r;
    if (auto r = process_route_block(*streams.output, host, s, links.state); !r) return r;
    returns.retire_finished(s);
  }
  return stop_streams(streams);
}

}  // namespace kova::audio
