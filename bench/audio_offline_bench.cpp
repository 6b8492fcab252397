// The offline readers and writers against what they must at least do, in the same
// run. Readers: 10 min of 48 kHz stereo as 16-bit WAV, FLAC and MP3 (written by
// libsndfile); per format decode_media ÷ (a SHA-256 pass + libsndfile's plain float
// decode of the same file), budget 1.25; run_offline_analysis in seconds per minute
// of audio and ÷ decode_media, budget 1.5; a cache hit ÷ the hash pass, budget 1.1.
// The whole decode for separation against the format's reference decoder as a
// process (sox, flac -d, mpg123), medians of five rounds of the two in turn, budget
// 1.5 for WAV and 1.1 for FLAC and MP3. Derived files: the remix of four 120-s 96 kHz
// stereo stems ÷ (reading the four stems and writing one float WAV of that length),
// budget 1.5; a 60-s 48 kHz
// assisted render with 8 filters, 4 dynamic bands and the mask ÷ (decode + the same
// chain over 480-frame blocks + one WAV write), budget 2.0, and its share of real
// time. Plain main, wall time of the best of three runs; "readers" or "derived" (or
// "remix", "assisted") as the only argument runs that part alone.
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "bench_machine.h"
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

double best_seconds_of(int runs, const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

double best_seconds(const std::function<void()>& run) { return best_seconds_of(3, run); }

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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

// libsndfile's own float decode of the whole file, in 64 KiB of samples at a time.
void sndfile_decode(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return;
  std::vector<float> buffer(16384);
  while (sf_readf_float(file, buffer.data(), static_cast<sf_count_t>(buffer.size() / 2)) > 0) {
  }
  sf_close(file);
}

const char* verdict(double ratio, double budget) { return ratio <= budget ? "ok" : "OVER BUDGET"; }

struct Bench {
  bench::BenchMachine& machine;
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

bool readers(const Bench& b);

// Four stems of 120 s at 96 kHz, remixed with a footsteps gain.
bool remix(const Bench& b) {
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
    if (!write_sound(b.host_of(*paths[s]), SF_FORMAT_WAV | SF_FORMAT_FLOAT, stem, rate)) return false;
  }
  const std::atomic<bool> never{false};
  // The least a streaming remix does: the four stems read side by side, block by
  // block, and one new float WAV of their length written and moved into place with a
  // write-through rename (a fresh file each run, as each remix is; the rename's sync
  // is most of a commit's cost).
  std::vector<float> out(frames * 2);
  int run = 0;
  const double reference = best_seconds([&] {
    std::vector<std::unique_ptr<audio::StemReader>> readers;
    for (int s = 0; s < 4; ++s) readers.push_back(std::move(*audio::open_derived_stem_reader(b.files, *paths[s])));
    std::vector<float> block(4096);
    for (std::size_t at = 0; at < out.size(); at += block.size()) {
      for (auto& reader : readers) {
        audio::StemRead status = audio::StemRead::sample;
        const std::size_t got = reader->read_block(block, status);
        for (std::size_t i = 0; i < got; ++i) out[at + i] += block[i];
      }
    }
    const std::string written = job + "\\reference-" + std::to_string(run++) + ".wav";
    if (write_float_wav(b.files, written + ".partial", 2, rate, out)) (void)b.files.rename(written + ".partial", written, true);
  });
  bool mixed = true;
  const double mix = best_seconds([&] {
    mixed = mixed && audio::remix_separated_stems({b.files, b.machine.host().platform().directories},
                                                  b.machine.host().platform().random,
                                                  "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning",
                                                  result, 6, 0, 0, never, std::nullopt)
                         .has_value();
  });
  if (!mixed) {
    std::fprintf(stderr, "remix: failed\n");
    return false;
  }
  const double ratio = mix / reference;
  std::printf("remix 120 s 96 kHz stereo %.3f s ÷ (read four stems + write one WAV %.3f s) = %.2f (budget 1.5, %s)\n",
              mix, reference, ratio, verdict(ratio, 1.5));
  return ratio <= 1.5;
}

// A minute at 48 kHz through a full chain: eight filters, four dynamic bands, the mask.
bool assisted_render(const Bench& b) {
  constexpr int rate = 48000;
  constexpr std::size_t frames = 60 * rate;
  std::vector<float> source = material();
  source.resize(frames * 2);
  const std::string path = b.folder + "\\assisted.wav";
  if (!write_sound(b.host_of(path), SF_FORMAT_WAV | SF_FORMAT_PCM_16, source, rate)) return false;
  audio::BasicDsp basic{-3, {}, true, -0.1, {}};
  for (int i = 0; i < 8; ++i) basic.filters.push_back({100.0 * (1 << i) * 0.9, 1.2, i % 2 ? -3.0 : 3.0});
  for (int i = 0; i < 4; ++i) basic.dynamic_bands.push_back({200.0 * (1 << i), 1.0, -30, -4});
  const audio::RealtimeReference reference{std::nullopt, {-30, -28, -27, -27, -29, -33, -38},
                                           {1, 1, 1, 1, 1, 0.5, 0.25}, 6, -70, 1.0, 10, 200};
  const std::atomic<bool> never{false};
  const std::string out_path = b.folder + "\\assisted-reference.wav";
  const double least = best_seconds([&] {
    auto decoded = audio::decode_for_separation(b.files, path, never);
    auto chain = audio::build_dsp_chain(basic, reference, rate);
    if (!decoded || !chain) return;
    for (std::size_t at = 0; at < decoded->samples.size(); at += 960)
      audio::process_dsp_block(*chain, std::span<float>(decoded->samples).subspan(
                                           at, std::min<std::size_t>(960, decoded->samples.size() - at)));
    (void)write_float_wav(b.files, out_path, 2, rate, decoded->samples);
  });
  bool rendered = true;
  const double render = best_seconds([&] {
    rendered = rendered && audio::render_assisted_preview({b.files, b.machine.host().platform().directories},
                                                          b.machine.host().platform().random, path,
                                                          "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning",
                                                          basic, reference, never)
                               .has_value();
  });
  if (!rendered) {
    std::fprintf(stderr, "assisted render: failed\n");
    return false;
  }
  const double ratio = render / least;
  std::printf("assisted render 60 s 48 kHz %.3f s ÷ (decode + chain in 480-frame blocks + write %.3f s) = %.2f "
              "(budget 2.0, %s), %.2f %% of real time\n",
              render, least, ratio, verdict(ratio, 2.0), render / 60 * 100);
  return ratio <= 2.0;
}

}  // namespace

int main(int argc, char** argv) {
  auto machine = bench::BenchMachine::open("audio-offline", /*real_clock=*/true);
  if (!machine) return 1;
  const Bench b{*machine, machine->host().platform().files, "C:\\Users\\Player\\Music"};
  std::filesystem::create_directories(b.host_of(b.folder));
  const std::string only = argc > 1 ? argv[1] : "";
  bool within = true;
  if (only.empty() || only == "readers") within = readers(b) && within;
  if (only.empty() || only == "derived" || only == "remix") within = remix(b) && within;
  if (only.empty() || only == "derived" || only == "assisted") within = assisted_render(b) && within;
  return within ? 0 : 2;
}

namespace {

bool readers(const Bench& b) {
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
  bool within = true;
  struct Format {
    const char* name;
    int sndfile;
    const char* reference_name;
    const char* reference_command;  // the file's quoted host path follows, then the tail
    const char* reference_tail;
    double reference_budget;
  };
  const Format formats[] = {
      {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "sox", "sox -q", " -t raw -e floating-point -b 32 /dev/null", 1.5},
      {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac -d", "flac -d -s -f -c", " >/dev/null", 1.1},
      {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "mpg123", "mpg123 -q -e f32 -s", " >/dev/null", 1.1}};
  for (const Format& f : formats) {
    const std::string path = folder + "\\bench." + f.name;
    if (!write_sound(host_of(path), f.sndfile, samples)) {
      std::fprintf(stderr, "%s: libsndfile cannot write it\n", f.name);
      return false;
    }
    const double hash = best_seconds([&] { (void)audio::hash_source_file(files, path, never); });
    const double reference = best_seconds([&] { sndfile_decode(host_of(path)); });
    bool decoded = true;
    const double media = best_seconds([&] { decoded = decoded && audio::decode_media(files, path, never).has_value(); });
    int run = 0;
    bool analysed = true;
    const double analysis = best_seconds([&] {
      const auto data_dir = *audio::check_safe_path(files, "C:\\Users\\Player\\bench-data-" + std::string(f.name) +
                                                               std::to_string(run++));
      audio::AnalysisProgressCell progress({std::nullopt, "queued", "native_offline_analysis", 0, 0, 0, 0});
      analysed = analysed && audio::run_offline_analysis(analysis_platform, path, data_dir, never, progress).has_value();
    });
    const auto cached_dir = *audio::check_safe_path(files, "C:\\Users\\Player\\bench-data-" + std::string(f.name) + "0");
    const double hit = best_seconds([&] {
      audio::AnalysisProgressCell progress({std::nullopt, "queued", "native_offline_analysis", 0, 0, 0, 0});
      (void)audio::run_offline_analysis(analysis_platform, path, cached_dir, never, progress);
    });
    if (!decoded || !analysed) {
      std::fprintf(stderr, "%s: the offline readers failed\n", f.name);
      return false;
    }
    // The whole decode against the format's own reference decoder, a process that
    // writes 32-bit floats (or, for flac, the WAV it decodes to) to /dev/null; the two
    // in turn in every round.
    const std::string quoted = "'" + host_of(path) + "'";
    const std::string command = f.reference_command + std::string(" ") + quoted + f.reference_tail;
    std::vector<double> ours_s, theirs_s;
    for (int round = 0; round < 5; ++round) {
      ours_s.push_back(best_seconds_of(1, [&] {
        decoded = decoded && audio::decode_for_separation(files, path, never).has_value();
      }));
      theirs_s.push_back(best_seconds_of(1, [&] { decoded = decoded && std::system(command.c_str()) == 0; }));
    }
    const double separation = median_of(ours_s), reference_decoder = median_of(theirs_s);
    const double decoder_ratio = separation / reference_decoder;
    std::printf("%-4s decode_for_separation %.3f s, %.2fx (anchor: %s, %.3f s; budget %.1fx)%s\n", f.name, separation,
                decoder_ratio, f.reference_name, reference_decoder, f.reference_budget,
                decoder_ratio <= f.reference_budget ? "" : "  MISSED");
    within = within && decoder_ratio <= f.reference_budget;
    const double media_ratio = media / (hash + reference);
    const double analysis_ratio = analysis / media;
    const double hit_ratio = hit / hash;
    std::printf("%-4s decode_media %.3f s ÷ (hash %.3f s + libsndfile %.3f s) = %.2f (budget 1.25, %s)\n", f.name, media,
                hash, reference, media_ratio, verdict(media_ratio, 1.25));
    std::printf("%-4s run_offline_analysis %.3f s per minute, ÷ decode_media = %.2f (budget 1.5, %s)\n", f.name,
                analysis / 10, analysis_ratio, verdict(analysis_ratio, 1.5));
    std::printf("%-4s cache hit %.3f s ÷ hash pass = %.2f (budget 1.1, %s)\n", f.name, hit, hit_ratio,
                verdict(hit_ratio, 1.1));
    within = within && media_ratio <= 1.25 && analysis_ratio <= 1.5 && hit_ratio <= 1.1;
  }
  return within;
}

}  // namespace
