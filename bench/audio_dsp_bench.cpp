// The real-time chain's processing time as a share of real time on one core: 60 s of
// noise at 48 kHz in 480-frame blocks (10 ms), against a plain copy of the same blocks
// in the same run. Cases: the copy; the default chain (preamp −3 dB, 8 peaking
// filters, 4 dynamic bands, ceiling −1 dBFS), budget < 1 % above the copy; the same
// chain with a 7-band reference mask, against a fifth of a block (20 %); blocks
// during a crossfade (both chains run).
#include <time.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "dsp/runtime_dsp.h"

namespace {

using namespace kova::audio;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 480;
constexpr std::size_t kBlocks = 60 * kRate / kFrames;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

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
  const auto share = [&](double seconds) { return 100.0 * seconds / audio_seconds; };
  std::printf("copy of the blocks:          %.4f %% of real time\n", share(copy));
  std::printf("default chain:               %.4f %% (%.4f %% above the copy; budget < 1 %%)\n", share(chain),
              share(chain - copy));
  std::printf("default chain with the mask: %.4f %% (budget: a fifth of a block, 20 %%)\n", share(with_mask));
  std::printf("blocks during a crossfade:   %.4f %%\n", share(crossfade));
  return share(chain - copy) < 1.0 && share(with_mask) < 20.0 ? 0 : 1;
}
