// The real-time chain's processing time as a share of real time on one core: 60 s of
// noise at 48 kHz in 480-frame blocks (10 ms), against a plain copy of the same blocks
// in the same run. Cases: the copy; the default chain (preamp −3 dB, 8 peaking
// filters, 4 dynamic bands, ceiling −1 dBFS), budget < 1 % above the copy; the same
// chain with a 7-band reference mask, against a fifth of a block (20 %); blocks
// during a crossfade (both chains run); and the route block on the simulated devices
// against a copy through the same queue. Exits 1 when a figure is over its budget, 2
// when the route block could not run.
#include <cstdio>
#include <cstring>
#include <vector>

#include <chrono>
#include <filesystem>

#include "bench_figures.h"
#include "bench_timing.h"
#include "dsp/runtime_dsp.h"
#include "platform/sim/sim_host.h"
#include "platform/sim/timing/sim_waits.h"
#include "route/runtime_windows.h"

namespace {

using namespace kova::audio;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 480;
constexpr std::size_t kBlocks = 60 * kRate / kFrames;

using kova::bench::thread_cpu_seconds;

BasicDsp default_chain() {
  BasicDsp dsp{-3.0, {}, true, -1.0, {}};
  for (double f : {60.0, 150.0, 400.0, 1000.0, 2500.0, 5000.0, 9000.0, 14000.0}) dsp.filters.push_back({f, 1.0, 2.0});
  for (double f : {100.0, 800.0, 3000.0, 8000.0}) dsp.dynamic_bands.push_back({f, 1.4, -30.0, -6.0});
  return dsp;
}

RealtimeReference reference() {
  return RealtimeReference{std::nullopt, {-30, -28, -27, -27, -29, -33, -38}, {1, 1, 1, 1, 1, 1, 1}, 6.0, -70, 1.0,
                           10, 200};
}

std::vector<float> noise() {
  std::vector<float> out(2 * kFrames * kBlocks);
  std::uint32_t seed = 11;
  for (float& v : out) {
    seed = seed * 1664525u + 1013904223u;
    v = 0.5f * (static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f);
  }
  return out;
}

// Seconds of CPU for all blocks through `block`.
template <class Block>
double run(const std::vector<float>& input, Block&& block) {
  std::vector<float> work(2 * kFrames);
  const double start = thread_cpu_seconds();
  for (std::size_t b = 0; b < kBlocks; ++b) {
    std::memcpy(work.data(), input.data() + 2 * kFrames * b, work.size() * sizeof(float));
    block(work);
  }
  return thread_cpu_seconds() - start;
}

// CPU seconds of every block through the queue and `block`, the machine's time moved
// one block's time before each (the device drains one period then).
template <class Block>
double run_route(kova::platform::Clock& clock, RouteBlockState& s, const std::vector<float>& input, Block&& block) {
  double seconds = 0;
  for (std::size_t b = 0; b < kBlocks; ++b) {
    clock.sleep_for(std::chrono::milliseconds(10) + std::chrono::microseconds(b == 0 ? 3000 : 0));
    const double start = thread_cpu_seconds();
    route_queue_extend(s.queue, std::span<const float>(input.data() + 2 * kFrames * b, 2 * kFrames));
    block();
    seconds += thread_cpu_seconds() - start;
  }
  return seconds;
}

// The route block on the default PC's headphones, on the machine's virtual time (this
// thread alone is its member, so a sleep moves time at once); a negative share when it
// cannot run.
std::pair<double, double> route_block_shares(const std::vector<float>& input, double audio_seconds) {
  namespace sim = kova::platform::sim;
  sim::SimWaits scheduler(kova::platform::kFiletimeUnixEpoch + 17'650'000'000ULL * 10'000'000ULL);
  const auto member = scheduler.join_clock("audio_dsp_bench");
  const auto root = std::filesystem::temp_directory_path() /
                    ("kova-audio-dsp-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  sim::SimHostOptions options;
  options.root = root.string();
  options.scheduler = &scheduler;
  options.persist_state = false;
  auto host = sim::SimHost::open(std::move(options));
  if (!host) return {-1, -1};
  struct RemoveRoot {
    std::filesystem::path path;
    ~RemoveRoot() { std::filesystem::remove_all(path); }
  } remove_root{root};
  kova::platform::Platform& p = (*host)->platform();
  if (!kova::platform::hr_succeeded(p.audio.co_initialize_multithreaded())) return {-1, -1};
  SharedRouteState shared(RouteConfig{});
  RouteBlockState copy_state = make_route_block_state(kRate, 480, 480, *build_dsp_chain(default_chain(), std::nullopt, kRate), 0);
  std::vector<float> out(2 * kFrames);
  const double copy = run_route(p.clock, copy_state, input, [&] { copy_state.queue.pop_front(out); });
  const std::string headphones = "{0.0.0.00000000}.{3f6a1b20-8c4d-4e7a-9b1e-5d2c7a410002}";
  auto output = open_native_render(p.audio, p.waits, headphones, kova::platform::float_stereo_format(kRate), 100000);
  if (!output || !write_render_frames(*output, output->buffer_frames(), nullptr) || !start_render_stream(*output))
    return {-1, -1};
  RouteBlockState s = make_route_block_state(kRate, output->buffer_frames(), 480,
                                             *build_dsp_chain(default_chain(), std::nullopt, kRate),
                                             p.clock.monotonic_ns());
  bool failed = false;
  const double route = run_route(p.clock, s, input, [&] {
    if (!process_route_block(*output, {p.clock, p.timing}, s, shared)) failed = true;
  });
  (void)stop_render_stream(*output);
  p.audio.co_uninitialize();
  if (failed) return {-1, -1};
  if (auto published = shared.copy())
    std::printf("route blocks: %llu through the chain, %llu of them processed on a trusted clock\n",
                static_cast<unsigned long long>(published->dsp_blocks),
                static_cast<unsigned long long>(published->playback_clock.trusted_observations));
  return {100.0 * copy / audio_seconds, 100.0 * route / audio_seconds};
}

}  // namespace

int main() {
  const std::vector<float> input = noise();
  const double audio_seconds = static_cast<double>(kBlocks * kFrames) / kRate;
  const double copy = run(input, [](std::vector<float>&) {});
  DspChain plain = *build_dsp_chain(default_chain(), std::nullopt, kRate);
  const double chain = run(input, [&](std::vector<float>& w) { process_dsp_block(plain, w); });
  DspChain masked = *build_dsp_chain(default_chain(), reference(), kRate);
  const double with_mask = run(input, [&](std::vector<float>& w) { process_dsp_block(masked, w); });
  // A switch every other block: every block runs both chains. The arriving chains
  // are built before the run, as the command's worker builds them.
  DspChain current = *build_dsp_chain(default_chain(), std::nullopt, kRate);
  std::vector<DspChain> arriving;
  for (std::size_t i = 0; i < kBlocks / 2 + 1; ++i)
    arriving.push_back(*build_dsp_chain(default_chain(), std::nullopt, kRate));
  std::optional<PresetTransition> slot;
  std::vector<float> scratch(2 * kFrames);
  std::size_t index = 0;
  const double crossfade = run(input, [&](std::vector<float>& w) {
    if (index++ % 2 == 0) {
      switch_dsp_chain(current, slot, std::move(arriving.back()));
      arriving.pop_back();
    }
    (void)crossfade_preset_transition(current, slot, w, scratch, kFrames);
  });
  const auto [route_copy, route_block] = route_block_shares(input, audio_seconds);
  const auto share = [&](double seconds) { return 100.0 * seconds / audio_seconds; };
  using kova::bench::figure_text;
  kova::bench::Verdicts verdicts;
  const std::string copy_text = "a plain copy of the same blocks, " + figure_text(share(copy), "%");
  std::printf("blocks during a crossfade: %.4f %% of real time (printed only)\n", share(crossfade));
  verdicts.at_most("default chain, share of real time above the copy", share(chain - copy), "%", copy_text, 1.0);
  verdicts.at_most("default chain with the mask, share of real time", share(with_mask), "%",
                   copy_text + "; a fifth of a block is 20 %", 20.0);
  if (route_block < 0) return verdicts.stop("process_route_block", "could not run on the simulated devices");
  verdicts.at_most("process_route_block, share of real time", route_block, "%",
                   "a copy through the route queue, " + figure_text(route_copy, "%") + "; a fifth of a block is 20 %",
                   20.0);
  return verdicts.exit_code();
}
