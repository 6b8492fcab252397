// The offline readers against what they must at least do, in the same run: 10 min
// of 48 kHz stereo as 16-bit WAV, FLAC and MP3 (written by libsndfile). Per format:
// decode_media ÷ (a SHA-256 pass + libsndfile's plain float decode of the same
// file), budget 1.25; run_offline_analysis in seconds per minute of audio and ÷
// decode_media, budget 1.5; a cache hit ÷ the hash pass, budget 1.1. Plain main,
// wall time of the best of three runs.
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "bench_machine.h"
#include "offline/analysis.h"
#include "offline/media.h"
#include "platform/sim/files/sim_files.h"

namespace {

using namespace kova;
constexpr int kRate = 48000;
constexpr std::size_t kFrames = 10 * 60 * kRate;

double best_seconds(const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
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

bool write_sound(const std::string& path, int format, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(kFrames));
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

}  // namespace

int main() {
  auto machine = bench::BenchMachine::open("audio-offline", /*real_clock=*/true);
  if (!machine) return 1;
  platform::FileSystem& files = machine->host().platform().files;
  const std::string folder = "C:\\Users\\Player\\Music";
  const auto host_of = [&](const std::string& path) { return *platform::sim::host_path_of(machine->host().root(), path); };
  std::filesystem::create_directories(host_of(folder));
  const std::vector<float> samples = material();
  const std::atomic<bool> never{false};
  bool within = true;
  struct Format {
    const char* name;
    int sndfile;
  };
  for (const Format f : {Format{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16}, Format{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                         Format{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}}) {
    const std::string path = folder + "\\bench." + f.name;
    if (!write_sound(host_of(path), f.sndfile, samples)) {
      std::fprintf(stderr, "%s: libsndfile cannot write it\n", f.name);
      return 1;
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
      analysed = analysed && audio::run_offline_analysis({files, machine->host().platform().random}, path, data_dir,
                                                         never, progress)
                                 .has_value();
    });
    const auto cached_dir = *audio::check_safe_path(files, "C:\\Users\\Player\\bench-data-" + std::string(f.name) + "0");
    const double hit = best_seconds([&] {
      audio::AnalysisProgressCell progress({std::nullopt, "queued", "native_offline_analysis", 0, 0, 0, 0});
      (void)audio::run_offline_analysis({files, machine->host().platform().random}, path, cached_dir, never, progress);
    });
    if (!decoded || !analysed) {
      std::fprintf(stderr, "%s: the offline readers failed\n", f.name);
      return 1;
    }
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
  return within ? 0 : 2;
}
