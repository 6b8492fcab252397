#pragma once
// The route loop, the body of the route thread: a loopback capture of the virtual
// playback endpoint and a shared-mode render stream on the chosen output, both
// event-driven float32 stereo at one rate, and between them, block by block, the
// sample queue, the render clock, the DSP chain (crossfading to a new preset), the
// choice of processed or unprocessed audio, the write and the published counters.
// Everything is made before the streams start; from then on a pass allocates and
// frees nothing, takes no lock and waits only in the event wait and device calls.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "devices/capture.h"
#include "devices/native_render.h"
#include "dsp/runtime_dsp.h"
#include "engine/bounded_channel.h"
#include "platform/platform.h"
#include "route/render_clock.h"
#include "route/route_state.h"
#include "route/runtime_metrics.h"

namespace kova::audio {

struct ChainHandoff;

// The machine the route runs on.
struct RouteSystem {
  platform::CoreAudio& audio;
  platform::Waits& waits;
  platform::Threads& threads;
  platform::Clock& clock;
  platform::PerformanceTiming& counter;
};
RouteSystem route_system(platform::Platform& platform);

inline constexpr std::uint32_t kRouteBlockLimitFrames = 32768;
inline constexpr std::size_t kRouteQueueSamples = 65536;
inline constexpr std::uint32_t kRouteEventWaitMs = 20;

using StartupSender = ChannelSender<EngineResult<void>>;

// What the controller shares with the loop.
struct RouteLoopLinks {
  const std::atomic<bool>& stop;
  SharedRouteState& state;
  StartupSender& startup;
  ChainHandoff& chains;
};

// Ends without error only after seeing the stop flag; sends success on the startup
// channel once both streams run.
EngineResult<void> run_route_loop(const RouteSystem& system, const RouteConfig& config, const RouteLoopLinks& links);

// The working state of one route's blocks, made before the streams start.
struct RouteBlockState {
  std::uint32_t sample_rate = 0;
  std::uint32_t output_limit = 0;
  std::uint32_t capture_limit = 0;
  RouteSampleQueue queue;
  // The queued samples of one block, and what the DSP and the crossfade work in.
  std::vector<float> source, block, transition, dry;
  DspChain current;
  std::optional<PresetTransition> transition_slot;
  // The old chain of a crossfade that just ended, for the loop to hand back.
  std::optional<DspChain> finished;
  DryDelayLine dry_delay;
  RenderClock clock;
  DryWetRamp ramp;
  RouteBlockCounters counters;
  BlockTimingRing timing;
  BlockTimingPercentiles percentiles;
  std::uint64_t percentiles_at_ns = 0;
};

RouteBlockState make_route_block_state(std::uint32_t sample_rate, std::uint32_t output_limit,
                                       std::uint32_t capture_limit, DspChain chain, std::uint64_t now_ns);

// Every waiting capture packet into the queue; a timestamp error, a non-finite sample
// or a queue past its bound ends the route. `scratch` holds 2 × the capture limit.
EngineResult<void> drain_capture(CaptureBridge& capture, std::span<float> scratch, RouteBlockState& s,
                                 SharedRouteState& shared, platform::Clock& clock);
// One output block: as many frames as the output accepts, processed or not, then
// silence for what the queue lacks, then the counters published.
EngineResult<void> process_route_block(NativeRender& output, HostTiming host, RouteBlockState& s,
                                       SharedRouteState& shared);
// Capture event first, 20 ms at most.
EngineResult<void> wait_audio_events(platform::Waits& waits, platform::EventHandle capture,
                                     platform::EventHandle output);
// A 440 Hz sine at 0.05 of full scale into the test render, continuing at `phase`.
EngineResult<void> write_test_signal(NativeRender& test, std::span<float> tone, float& phase,
                                     std::uint32_t sample_rate);

}  // namespace kova::audio
