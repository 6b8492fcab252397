// The offline readers and writers against what they must at least do, in the same
// run. Readers: 10 min of 48 kHz stereo as 16-bit WAV, FLAC and MP3 (written by
// libsndfile); per format decode_media ÷ (a SHA-256 pass + libsndfile's plain float
// decode of the same file), budget 1.25, and a cache hit ÷ the hash pass, budget 1.2
// (1.4 for MP3: beside the hash a hit reads the cached document, 0.5-1.8 ms against
// the small MP3's 7-ms pass), both in the CPU time of the calling thread, on which
// each of those calls does all its work; run_offline_analysis, which folds on a second
// thread beside its decoding, in wall seconds per minute of audio and ÷ decode_media's
// wall time, budget 1.5 (2.3 for WAV, whose decode is the least of the analysis).
// The whole decode for separation against the format's reference decoder as a
// process (sox, flac -d, mpg123), the best of five rounds of the two in turn, budget
// 0.5 for WAV (ours keeps the samples where sox converts and writes them), 1.1 for
// FLAC and 1.3 for MP3 (ours keeps every sample, its pages made present by a second
// thread, which a loaded machine slows where the streaming decoders are not). Derived
// files: the remix of four 120-s 96 kHz stereo stems ÷ (reading the four stems and
// writing one float WAV of that length), budget 1.5; a 60-s 48 kHz assisted render
// with 8 filters, 4 dynamic bands and the mask ÷ (decode + the same chain over
// 480-frame blocks + one WAV write), budget 2.0, and its share of real time. Plain
// main, the best of three rounds that run ours and its anchor in turn, on the wall
// clock but where said; "readers" or "derived" (or "remix", "assisted") as the only
// argument runs that part alone. Every call's result is checked before its time is
// judged: exits 1 when a figure is over its budget, 2 when a call of ours or an anchor
// failed (a reference decoder missing included).
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "bench_figures.h"
#include "bench_machine.h"
#include "bench_timing.h"
#include "dsp/runtime_dsp.h"
#include "engine/owned_paths.h"
#include "offline/analysis.h"
#include "offline/assisted_eq.h"
#include "offline/media.h"
#include "offline/separation_mix.h"
#include "offline/stem_reader.h"
#include "platform/sim/files/sim_files.h"
#include "recording/wav.h"

namespace {

using namespace kova;
constexpr int kRate = 48000;
constexpr std::size_t kFrames = 10 * 60 * kRate;

// Each job's best round on the wall clock and on the calling thread's CPU clock.
struct BestTimes {
  std::vector<double> wall;
  std::vector<double> cpu;
};

// The best of `rounds` rounds, each timing every job once in turn, always in the same
// order. A call whose work all runs on the calling thread is judged on its CPU time:
// its wall time also holds whatever else ran on its core meanwhile (another program,
// the host's other guests), and a load that comes on between the anchors and ours in
// a round and stays lands on ours alone, in every round, which no best round takes out.
BestTimes best_in_turn(int rounds, const std::vector<std::function<void()>>& jobs) {
  BestTimes best{std::vector<double>(jobs.size(), 1e300), std::vector<double>(jobs.size(), 1e300)};
  for (int round = 0; round < rounds; ++round)
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      const double wall = bench::wall_seconds();
      const double cpu = bench::thread_cpu_seconds();
      jobs[j]();
      best.cpu[j] = std::min(best.cpu[j], bench::thread_cpu_seconds() - cpu);
      best.wall[j] = std::min(best.wall[j], bench::wall_seconds() - wall);
    }
  return best;
}

// Music-like material: two tones under noise, with a short burst every 400 ms.
std::vector<float> material() {
  std::vector<float> out(kFrames * 2);
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < kFrames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const float noise = 0.05f * (static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f);
    const float tone = 0.2f * static_cast<float>(std::sin(2 * M_PI * 220 * i / kRate) + std::sin(2 * M_PI * 331 * i / kRate));
    const float burst = (i % 19200) < 200 ? 0.4f : 0.0f;
    out[2 * i] = tone + noise + burst;
    out[2 * i + 1] = tone - noise + burst;
  }
  return out;
}

bool write_sound(const std::string& path, int format, const std::vector<float>& samples, int rate = kRate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size() / 2));
  sf_close(file);
  return true;
}

// libsndfile's own float decode of the whole file, in 64 KiB of samples at a time:
// the frames it decoded.
std::size_t sndfile_decode(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return 0;
  std::vector<float> buffer(16384);
  std::size_t frames = 0;
  for (sf_count_t got; (got = sf_readf_float(file, buffer.data(), static_cast<sf_count_t>(buffer.size() / 2))) > 0;)
    frames += static_cast<std::size_t>(got);
  sf_close(file);
  return frames;
}

struct Bench {
  bench::BenchMachine& machine;
  bench::Verdicts& verdicts;
  platform::FileSystem& files;
  std::string folder;
  std::string host_of(const std::string& path) const {
    return *platform::sim::host_path_of(machine.host().root(), path);
  }
};

// A float WAV of `samples` written whole by the engine's writer: the least a render
// that ends in such a file does.
bool write_float_wav(platform::FileSystem& files, const std::string& path, std::uint16_t channels,
                     std::uint32_t rate, std::span<const float> samples) {
  auto file = files.open_file(path, platform::FileRights{.write = true}, platform::FileRights{.read = true},
                              platform::Disposition::create_always);
  if (!file) return false;
  audio::WavWriter writer(files, *file, audio::WavFormat{channels, rate});
  const std::span<const char> bytes(reinterpret_cast<const char*>(samples.data()), samples.size_bytes());
  return writer.append(bytes) && writer.finalize().has_value();
}

void readers(const Bench& b);

// Four stems of 120 s at 96 kHz, remixed with a footsteps gain.
void remix(const Bench& b) {
  const char* figure = "remix of four 120-s 96 kHz stereo stems";
  constexpr int rate = 96000;
  constexpr std::size_t frames = 120 * rate;
  const std::string job = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning\\derived\\" +
                          std::string(64, 'b') + "\\job";
  std::filesystem::create_directories(b.host_of(job));
  const char* names[] = {"footsteps", "gunfire", "ambient", "residual"};
  audio::SeparationResult result{.algorithm_version = "clapsep-sharedmask-v1", .source_sha256 = std::string(64, 'b'),
                                 .sample_rate = rate, .channels = 2, .frames = frames};
  std::string* paths[] = {&result.footsteps_path, &result.gunfire_path, &result.ambient_path, &result.residual_path};
  std::vector<float> stem(frames * 2);
  for (int s = 0; s < 4; ++s) {
    for (std::size_t i = 0; i < stem.size(); ++i)
      stem[i] = 0.1f * static_cast<float>(std::sin(0.001 * static_cast<double>(i) * (s + 1)));
    *paths[s] = job + "\\" + names[s] + ".wav";
    if (!write_sound(b.host_of(*paths[s]), SF_FORMAT_WAV | SF_FORMAT_FLOAT, stem, rate))
      return b.verdicts.not_measured(figure, "libsndfile cannot write a stem");
  }
  const std::atomic<bool> never{false};
  // The least a streaming remix does: the four stems read side by side, block by
  // block, and one new float WAV of their length written and moved into place with a
  // write-through rename (a fresh file each run, as each remix is; the rename's sync
  // is most of a commit's cost).
  std::vector<float> out(frames * 2);
  int run = 0;
  bool read = true, written = true, mixed = true;
  const auto reference = [&] {
    std::vector<std::unique_ptr<audio::StemReader>> readers;
    for (int s = 0; s < 4; ++s) {
      auto reader = audio::open_derived_stem_reader(b.files, *paths[s]);
      if (!reader) {
        read = false;
        return;
      }
      readers.push_back(std::move(*reader));
    }
    std::vector<float> block(4096);
    for (std::size_t at = 0; at < out.size(); at += block.size()) {
      for (auto& reader : readers) {
        audio::StemRead status = audio::StemRead::sample;
        const std::size_t got = reader->read_block(block, status);
        for (std::size_t i = 0; i < got; ++i) out[at + i] += block[i];
      }
    }
    const std::string path = job + "\\reference-" + std::to_string(run++) + ".wav";
    written = written && write_float_wav(b.files, path + ".partial", 2, rate, out) &&
              b.files.rename(path + ".partial", path, true).has_value();
  };
  const auto ours = [&] {
    mixed = mixed && audio::remix_separated_stems({b.files, b.machine.host().platform().directories},
                                                  b.machine.host().platform().random,
                                                  "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning",
                                                  result, 6, 0, 0, never, std::nullopt)
                         .has_value();
  };
  const auto best = best_in_turn(3, {ours, reference}).wall;
  if (!mixed || !read || !written)
    return b.verdicts.not_measured(figure, !mixed ? "the remix failed" : "the reference read or write failed");
  b.verdicts.ratio_at_most(figure, best[0], best[1],
                           "reading the four stems and writing one float WAV, " + bench::figure_text(best[1], "s") +
                               "; ours " + bench::figure_text(best[0], "s"),
                           1.5);
}

// A minute at 48 kHz through a full chain: eight filters, four dynamic bands, the mask.
void assisted_render(const Bench& b) {
  const char* figure = "assisted render of 60 s, 48 kHz, 8 filters, 4 dynamic bands and the mask";
  constexpr int rate = 48000;
  constexpr std::size_t frames = 60 * rate;
  std::vector<float> source = material();
  source.resize(frames * 2);
  const std::string path = b.folder + "\\assisted.wav";
  if (!write_sound(b.host_of(path), SF_FORMAT_WAV | SF_FORMAT_PCM_16, source, rate))
    return b.verdicts.not_measured(figure, "libsndfile cannot write the source");
  audio::BasicDsp basic{-3, {}, true, -0.1, {}};
  for (int i = 0; i < 8; ++i) basic.filters.push_back({100.0 * (1 << i) * 0.9, 1.2, i % 2 ? -3.0 : 3.0});
  for (int i = 0; i < 4; ++i) basic.dynamic_bands.push_back({200.0 * (1 << i), 1.0, -30, -4});
  const audio::RealtimeReference reference{std::nullopt, {-30, -28, -27, -27, -29, -33, -38},
                                           {1, 1, 1, 1, 1, 0.5, 0.25}, 6, -70, 1.0, 10, 200};
  const std::atomic<bool> never{false};
  const std::string out_path = b.folder + "\\assisted-reference.wav";
  bool least_done = true, rendered = true;
  const auto least = [&] {
    auto decoded = audio::decode_for_separation(b.files, path, never);
    auto chain = audio::build_dsp_chain(basic, reference, rate);
    if (!decoded || !chain) {
      least_done = false;
      return;
    }
    for (std::size_t at = 0; at < decoded->samples.size(); at += 960)
      audio::process_dsp_block(*chain, std::span<float>(decoded->samples).subspan(
                                           at, std::min<std::size_t>(960, decoded->samples.size() - at)));
    least_done = least_done && write_float_wav(b.files, out_path, 2, rate, decoded->samples);
  };
  const auto ours = [&] {
    rendered = rendered && audio::render_assisted_preview({b.files, b.machine.host().platform().directories},
                                                          b.machine.host().platform().random, path,
                                                          "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning",
                                                          basic, reference, never)
                               .has_value();
  };
  const auto best = best_in_turn(3, {ours, least}).wall;
  if (!rendered || !least_done)
    return b.verdicts.not_measured(figure, !rendered ? "the render failed" : "the plain decode, chain or write failed");
  std::printf("assisted render: %.2f %% of real time\n", best[0] / 60 * 100);
  b.verdicts.ratio_at_most(figure, best[0], best[1],
                           "decode + the same chain in 480-frame blocks + one WAV write, " +
                               bench::figure_text(best[1], "s") + "; ours " + bench::figure_text(best[0], "s"),
                           2.0);
}

}  // namespace

int main(int argc, char** argv) {
  bench::Verdicts verdicts;
  auto machine = bench::BenchMachine::open("audio-offline", /*real_clock=*/true);
  if (!machine) return verdicts.stop("offline audio", "the simulated machine did not open");
  const Bench b{*machine, verdicts, machine->host().platform().files, "C:\\Users\\Player\\Music"};
  std::filesystem::create_directories(b.host_of(b.folder));
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "readers") readers(b);
  if (only.empty() || only == "derived" || only == "remix") remix(b);
  if (only.empty() || only == "derived" || only == "assisted") assisted_render(b);
  return verdicts.exit_code();
}

namespace {

void readers(const Bench& b) {
  platform::FileSystem& files = b.files;
  const std::string& folder = b.folder;
  bench::BenchMachine* machine = &b.machine;
  const auto host_of = [&](const std::string& path) { return b.host_of(path); };
  const std::vector<float> samples = material();
  const std::atomic<bool> never{false};
  const audio::AnalysisPlatform analysis_platform{files, machine->host().platform().random,
                                                  machine->host().platform().processes,
                                                  &machine->host().platform().threads,
                                                  &machine->host().platform().waits};
  struct Format {
    const char* name;
    int sndfile;
    const char* reference_name;
    const char* reference_command;  // the file's quoted host path follows, then the tail
    const char* reference_tail;
    double reference_budget;
    double analysis_budget;
    double hit_budget;
  };
  const Format formats[] = {
      {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "sox", "sox -q", " -t raw -e floating-point -b 32 /dev/null", 0.5, 2.3, 1.2},
      {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac -d", "flac -d -s -f -c", " >/dev/null", 1.1, 1.5, 1.2},
      {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "mpg123", "mpg123 -q -e f32 -s", " >/dev/null", 1.3, 1.5, 1.4}};
  for (const Format& f : formats) {
    const std::string name = f.name;
    const std::string path = folder + "\\bench." + f.name;
    if (!write_sound(host_of(path), f.sndfile, samples)) {
      b.verdicts.not_measured(name + " readers", "libsndfile cannot write it");
      continue;
    }
    bool hashed = true, reference_decoded = true, media_decoded = true, analysed = true, hit_read = true;
    int run = 0;
    const auto cached_dir = *audio::check_safe_path(files, "C:\\Users\\Player\\bench-data-" + name + "0");
    const auto best = best_in_turn(
        3, {[&] { hashed = hashed && audio::hash_source_file(files, path, never).has_value(); },
            [&] { reference_decoded = reference_decoded && sndfile_decode(host_of(path)) == kFrames; },
            [&] { media_decoded = media_decoded && audio::decode_media(files, path, never).has_value(); },
            [&] {
              const auto data_dir = *audio::check_safe_path(
                  files, "C:\\Users\\Player\\bench-data-" + name + std::to_string(run++));
              audio::AnalysisProgressCell progress({std::nullopt, "queued", "native_offline_analysis", 0, 0, 0, 0});
              analysed =
                  analysed && audio::run_offline_analysis(analysis_platform, path, data_dir, never, progress).has_value();
            },
            [&] {
              audio::AnalysisProgressCell progress({std::nullopt, "queued", "native_offline_analysis", 0, 0, 0, 0});
              hit_read = hit_read &&
                         audio::run_offline_analysis(analysis_platform, path, cached_dir, never, progress).has_value();
            }});
    // The calls that work on this thread alone on its CPU clock; the analysis, which
    // folds on a second thread, and the decode it is held against on the wall clock.
    const double hash = best.cpu[0], reference = best.cpu[1], media = best.cpu[2], hit = best.cpu[4];
    const double media_wall = best.wall[2], analysis = best.wall[3];
    // The whole decode against the format's own reference decoder, a process that
    // writes 32-bit floats (or, for flac, the WAV it decodes to) to /dev/null; the two
    // in turn in every round, each run whatever the other did.
    const std::string quoted = "'" + host_of(path) + "'";
    const std::string command = f.reference_command + std::string(" ") + quoted + f.reference_tail + " 2>/dev/null";
    bool separated = true, reference_ran = true;
    std::size_t kept = 0;
    const bench::Interleaved separation = bench::interleaved(
        5, bench::wall_seconds,
        [&] {
          auto decoded = audio::decode_for_separation(files, path, never);
          separated = separated && decoded.has_value();
          if (decoded) kept = decoded->samples.size();
        },
        [&] { reference_ran = reference_ran && std::system(command.c_str()) == 0; });
    const std::string separation_figure = name + " decode_for_separation of 10 min, 48 kHz stereo";
    if (!separated || kept != samples.size())
      b.verdicts.not_measured(separation_figure, separated ? "it kept " + std::to_string(kept) + " of " +
                                                                 std::to_string(samples.size()) + " samples"
                                                           : "the decode failed");
    else if (!reference_ran)
      b.verdicts.not_measured(separation_figure, std::string(f.reference_name) + " failed or is not installed");
    else
      b.verdicts.ratio_at_most(separation_figure, separation.ours, separation.anchor,
                               std::string(f.reference_name) + " to /dev/null, " +
                                   bench::figure_text(separation.anchor, "s") + "; ours " +
                                   bench::figure_text(separation.ours, "s"),
                               f.reference_budget);

    if (!hashed || !reference_decoded || !media_decoded) {
      b.verdicts.not_measured(name + " decode_media", !media_decoded ? "the decode failed"
                                                      : !hashed      ? "the hash pass failed"
                                                                     : "libsndfile did not decode every frame");
      continue;
    }
    b.verdicts.ratio_at_most(name + " decode_media", media, hash + reference,
                             "the hash pass " + bench::figure_text(hash, "s") + " + libsndfile's decode " +
                                 bench::figure_text(reference, "s") + " of this thread's CPU; ours " +
                                 bench::figure_text(media, "s"),
                             1.25);
    std::printf("%s decode_media on the wall clock: %.4g x (ours %.4g s; printed only)\n", f.name,
                media_wall / (best.wall[0] + best.wall[1]), media_wall);
    if (!analysed || !hit_read) {
      b.verdicts.not_measured(name + " run_offline_analysis", analysed ? "the cache hit failed" : "the analysis failed");
      continue;
    }
    std::printf("%s run_offline_analysis: %.3f s per minute of audio\n", f.name, analysis / 10);
    b.verdicts.ratio_at_most(name + " run_offline_analysis", analysis, media_wall,
                             "the same file's decode_media, " + bench::figure_text(media_wall, "s") + "; ours " +
                                 bench::figure_text(analysis, "s"),
                             f.analysis_budget);
    b.verdicts.ratio_at_most(name + " analysis cache hit", hit, hash,
                             "the hash pass of the same file, " + bench::figure_text(hash, "s") +
                                 " of this thread's CPU; ours " + bench::figure_text(hit, "s"),
                             f.hit_budget);
  }
}

}  // namespace
