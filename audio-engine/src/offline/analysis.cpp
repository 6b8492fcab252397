#include "offline/analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/bounded_channel.h"
#include "engine/named_thread.h"
#include "offline/analysis_cache.h"
#include "offline/media.h"
#include "offline/source_reading.h"

namespace kova::audio {
namespace {

constexpr const char* kAnalysisRunningScope = "native_offline_analysis";
constexpr const char* kAnalysisCacheScope = "native_offline_analysis_cache";

AnalysisProgress analysis_record(const std::string& digest, const char* state, const char* scope,
                                 double processed_seconds, double duration_seconds, std::uint64_t events,
                                 float progress) {
  return AnalysisProgress{digest, state, scope, processed_seconds, duration_seconds, events, progress};
}

std::uint64_t frame_ms(std::uint64_t frame, std::uint32_t rate) { return frame * 1000 / rate; }

// Each frame's mean level and mean square over its C channels (a division by 1 or 2
// is a multiplication by its exact inverse). Kept out of line, where the compiler
// takes several frames at once.
template <std::size_t C>
[[gnu::noinline]] void frame_levels(const float* __restrict frames, std::size_t n, float* __restrict level,
                                    double* __restrict mean_square) {
  for (std::size_t i = 0; i < n; ++i) {
    float level_sum = 0;
    double square_sum = 0;
    for (std::size_t c = 0; c < C; ++c) {
      const float x = frames[i * C + c];
      level_sum += std::fabs(x);
      square_sum += static_cast<double>(x) * static_cast<double>(x);
    }
    level[i] = level_sum * (1.0f / static_cast<float>(C));
    mean_square[i] = square_sum * (1.0 / static_cast<double>(C));
  }
}

// The windows of a decoded source, closed every 1,024 frames.
struct WindowScan {
  std::uint32_t rate = 0;
  std::uint64_t frames = 0;
  WindowAccumulator window;
  float previous_level = 0;
  std::vector<WindowSummary> windows;

  void close_window() {
    const WindowFeatures f = summarize_window_features(window);
    windows.push_back({frame_ms(frames - window.count, rate), frame_ms(frames, rate), f.rms, f.change_ratio, f.crest});
    window = {};
  }
  void fold(std::span<const float> samples, std::uint32_t channels) {
    if (channels == 1) fold_frames<1>(samples.data(), samples.size() / 1);
    else fold_frames<2>(samples.data(), samples.size() / 2);
  }
  // Up to the window's end at a time: the frames' levels first, then the window's
  // sums in frame order (the mean square, the level's square and its step from the
  // frame before), kept in registers until the window closes.
  template <std::size_t C>
  void fold_frames(const float* at, std::size_t n) {
    float level[kAnalysisWindowFrames];
    double mean_square[kAnalysisWindowFrames];
    while (n > 0) {
      const std::size_t take = std::min<std::size_t>(n, kAnalysisWindowFrames - window.count);
      frame_levels<C>(at, take, level, mean_square);
      WindowAccumulator w = window;
      float previous = previous_level;
      for (std::size_t i = 0; i < take; ++i) {
        const float step = level[i] - previous;
        w.sum_mean_square += mean_square[i];
        w.sum_level_square += static_cast<double>(level[i] * level[i]);
        w.change_energy += static_cast<double>(18.0f * step * step);
        w.peak_level = std::max(w.peak_level, level[i]);
        previous = level[i];
      }
      w.count += take;
      frames += take;
      window = w;
      previous_level = previous;
      if (window.count == kAnalysisWindowFrames) close_window();
      at += take * C;
      n -= take;
    }
  }
};

// Decoded samples gathered into chunks and folded into a scan on a second thread, in
// the order they were decoded, while the decoding goes on. The chunks' buffers go
// back and forth, so the steady state allocates nothing. Where the thread cannot
// start, the samples are folded on the caller's thread. The thread never outlives
// this: `finish` waits for every chunk to be folded, and dropping it unfinished (an
// error or a cancel) drops what is still queued and waits for the thread's end.
class ScanBeside {
 public:
  ScanBeside(platform::Threads* threads, platform::Waits* waits, WindowScan& scan) : scan_(scan) {
    if (!threads || !waits) return;
    auto [to_worker, from_decoder] = make_bounded_channel<Chunk>(*waits, kQueued, "audio-offline-windows chunks");
    auto [to_decoder, from_worker] = make_bounded_channel<Chunk>(*waits, kQueued + 2, "audio-offline-windows buffers");
    auto inbox = std::make_shared<ChannelReceiver<Chunk>>(std::move(from_decoder));
    auto outbox = std::make_shared<ChannelSender<Chunk>>(std::move(to_decoder));
    auto thread = NamedThread::spawn(*threads, *waits, "audio-offline-windows", 0, [inbox, outbox, &scan, stop = stop_] {
      while (auto chunk = inbox->recv()) {
        if (!stop->load(std::memory_order_relaxed)) scan.fold(chunk->samples, chunk->channels);
        chunk->samples.clear();
        (void)outbox->try_send(*chunk);
      }
    });
    if (!thread) return;
    thread_.emplace(std::move(*thread));
    to_worker_.emplace(std::move(to_worker));
    spare_.emplace(std::move(from_worker));
  }
  ScanBeside(const ScanBeside&) = delete;
  ScanBeside& operator=(const ScanBeside&) = delete;
  ~ScanBeside() {
    stop_->store(true, std::memory_order_relaxed);
    filling_.samples.clear();
    (void)finish();
  }

  void fold(std::span<const float> samples, std::uint32_t channels) {
    if (!thread_) return scan_.fold(samples, channels);
    if (!filling_.samples.empty() && filling_.channels != channels) send();
    if (filling_.samples.capacity() == 0) {
      if (auto spare = spare_->try_recv()) filling_ = std::move(*spare);
      filling_.samples.reserve(kChunkSamples);
    }
    filling_.channels = channels;
    filling_.samples.insert(filling_.samples.end(), samples.begin(), samples.end());
    if (filling_.samples.size() >= kChunkSamples) send();
  }
  // Every sample folded: the thread's end, or how it ended abnormally.
  std::expected<void, AbnormalThreadEnd> finish() {
    if (!thread_) return {};
    if (!filling_.samples.empty()) send();
    to_worker_.reset();
    auto end = thread_->join();
    thread_.reset();
    spare_.reset();
    return end;
  }

 private:
  struct Chunk {
    std::vector<float> samples;
    std::uint32_t channels = 0;
  };
  static constexpr std::size_t kQueued = 4;
  static constexpr std::size_t kChunkSamples = 64 * 1024;

  void send() {
    (void)to_worker_->send(filling_);
    filling_ = Chunk{};
  }

  WindowScan& scan_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  Chunk filling_;
  std::optional<ChannelSender<Chunk>> to_worker_;
  std::optional<ChannelReceiver<Chunk>> spare_;
  std::optional<NamedThread> thread_;
};

}  // namespace

std::optional<AnalysisProgress> AnalysisProgressCell::read() {
  auto guard = mutex_.lock();
  if (guard.poisoned()) return std::nullopt;
  return record_;
}

void publish_analysis_status(AnalysisProgressCell& cell, AnalysisProgress record) {
  auto guard = cell.mutex_.lock();
  if (guard.poisoned()) return;
  if (cell.observer_) cell.observer_(record);
  cell.record_ = std::move(record);
}

EngineResult<void> analysis_cancelled(const std::atomic<bool>& cancel) {
  if (cancel_requested(cancel)) return engine_fail("cancelled", "离线分析已取消");
  return {};
}

WindowFeatures summarize_window_features(const WindowAccumulator& window) {
  const double n = static_cast<double>(std::max<std::uint64_t>(window.count, 1));
  const float rms = static_cast<float>(std::sqrt(window.sum_mean_square / n));
  const double ratio = window.change_energy / (window.sum_level_square + window.change_energy + 0.000000001);
  const float change_ratio = static_cast<float>(std::clamp(ratio, 0.0, 1.0));
  const float crest = std::min(window.peak_level / std::max(rms, 0.00001f), 20.0f) / 20.0f;
  return {rms, change_ratio, crest};
}

float analysis_noise_floor(const std::vector<WindowSummary>& windows, std::uint32_t sample_rate) {
  const auto opening = static_cast<std::size_t>(std::ceil(sample_rate * 0.5 / kAnalysisWindowFrames));
  float quietest = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < std::min(opening, windows.size()); ++i)
    if (!std::isnan(windows[i].rms)) quietest = std::min(quietest, windows[i].rms);
  return std::clamp(quietest, 0.001f, 0.01f);
}

void classify_candidate_window(std::vector<CandidateEvent>& events, const WindowSummary& window, float noise_floor) {
  const float r = window.rms;
  const float q = window.change_ratio;
  const float s = window.crest;
  const float threshold = std::max(2.2f * noise_floor, 0.003f);
  if (r < threshold) return;
  const float loudness = std::clamp(r / noise_floor - 1.0f, 0.0f, 4.0f) * 0.25f;
  const float confidence = std::min(0.08f * s + 0.18f * loudness + 0.12f, 0.45f);
  if (q > 0.56f && s > 0.25f && r > 2.0f * threshold)
    push_candidate_event(events, CandidateCategory::gunfire, window.start_ms, window.end_ms, confidence);
  else if (s > 0.1f)
    push_candidate_event(events, CandidateCategory::footsteps, window.start_ms, window.end_ms, confidence);
  else if (loudness > 0.1f)
    push_candidate_event(events, CandidateCategory::unknown_transient, window.start_ms, window.end_ms, confidence);
  else
    push_candidate_event(events, CandidateCategory::ambient, window.start_ms, window.end_ms,
                         std::min(0.75f * confidence, 0.35f));
}

void push_candidate_event(std::vector<CandidateEvent>& events, CandidateCategory category, std::uint64_t start_ms,
                          std::uint64_t end_ms, float confidence) {
  if (!events.empty()) {
    CandidateEvent& last = events.back();
    const std::uint64_t gap = start_ms > last.end_ms ? start_ms - last.end_ms : 0;
    if (last.category == category && gap <= kCandidateMergeGapMs) {
      last.end_ms = end_ms;
      last.confidence = std::max(last.confidence, confidence);
      return;
    }
  }
  if (events.size() >= kCandidateEventLimit) return;
  events.push_back(CandidateEvent{category, start_ms, std::max(end_ms, start_ms + 1),
                                  std::clamp(confidence, 0.0f, 0.49f), kCandidateEvidence});
}

EngineResult<AnalysisResult> run_offline_analysis(AnalysisPlatform platform, const SourceFile& from,
                                                  const CheckedPath& data_dir, const std::atomic<bool>& cancel,
                                                  AnalysisProgressCell& progress, const MediaProbe& probe) {
  platform::FileSystem& files = platform.files;
  auto checked = check_safe_path(files, from.path);
  if (!checked) return std::unexpected(checked.error());
  const SourceFile source_file = from.held ? from : SourceFile(checked->text());
  auto digest = hash_analysis_source(files, source_file, cancel);
  if (!digest) return std::unexpected(digest.error());
  auto cache = analysis_cache_path(files, data_dir, *digest);
  if (!cache) return std::unexpected(cache.error());
  auto cached = read_analysis_cache(files, *cache, *digest);
  if (!cached) return std::unexpected(cached.error());
  if (*cached) {
    AnalysisResult result = std::move(**cached);
    result.cache_hit = true;
    publish_analysis_status(progress, analysis_record(*digest, "complete", kAnalysisCacheScope, result.duration_seconds,
                                                      result.duration_seconds, result.events.size(), 1.0f));
    return result;
  }

  const auto kind = media_kind(checked->text());
  if (!kind) return engine_fail("unsupported_format", "首阶段只分析 WAV / FLAC / MP3");
  auto source = open_source(files, source_file);
  if (!source) return std::unexpected(source.error());
  if (auto rewound = files.seek(source->file->handle(), 0, platform::SeekFrom::begin); !rewound)
    return engine_fail(engine_error_from_io(rewound.error()));
  FileByteSource bytes(files, source->file->handle());
  auto decoder = probe(bytes, *kind);
  if (!decoder) return engine_fail(decode_error(decoder.error()));

  WindowScan scan;
  std::optional<std::uint64_t> declared;
  ScanSteps steps;
  steps.first_packet = [&](const MediaTrack& track, std::uint32_t rate, std::uint32_t) {
    scan.rate = rate;
    declared = track.declared_frames;
    const double expected = declared ? static_cast<double>(*declared) / rate : 0.0;
    publish_analysis_status(progress, analysis_record(*digest, "running", kAnalysisRunningScope, 0, expected, 0, 0));
  };
  ScanBeside beside(platform.threads, platform.waits, scan);
  steps.fold = [&](std::span<const float> samples, std::uint32_t channels) -> EngineResult<void> {
    beside.fold(samples, channels);
    return {};
  };
  steps.after_packet = [&](std::uint64_t frames) {
    const double processed = static_cast<double>(frames) / scan.rate;
    const double expected = declared ? static_cast<double>(*declared) / scan.rate : processed;
    const double duration = std::isnan(expected) ? processed : std::max(processed, expected);
    const float share = static_cast<float>(std::min(processed / std::max(duration, 0.001), 0.99));
    publish_analysis_status(progress,
                            analysis_record(*digest, "running", kAnalysisRunningScope, processed, duration, 0, share));
  };
  auto scanned = scan_source_packets(**decoder, {"文件没有可分析音轨", "离线分析已取消"}, cancel, steps);
  if (!scanned) return std::unexpected(scanned.error());
  // A failure that ended the window thread (memory running out) ends this one, as it
  // would have had the sums run here.
  if (auto end = beside.finish(); !end) throw std::runtime_error(end.error().what);
  if (scan.window.count > 0) scan.close_window();
  if (scan.frames == 0) return engine_fail("empty_audio", "没有解码到可分析的音频帧");
  if (*kind == "wav" && declared && *declared != scan.frames)
    return engine_fail("truncated_audio", "WAV 声明帧数与实际解码不同，不把截断文件当作完整来源");
  // A held file is looked at through its handle: nobody may write, rename or
  // delete it while it is held. A named one is looked up by its name again.
  auto after = source_file.held ? source_metadata(files, *source->file) : [&]() -> EngineResult<platform::FileMetadata> {
    auto named = files.metadata(checked->text());
    if (!named) return engine_fail(engine_error_from_io(named.error()));
    return *named;
  }();
  if (!after) return std::unexpected(after.error());
  if (!same_source_state(source->metadata, *after))
    return engine_fail("external_change", "来源在分析期间发生外部修改，结果不保存");
  if (auto stop = analysis_cancelled(cancel); !stop) return std::unexpected(stop.error());

  const float floor = analysis_noise_floor(scan.windows, scan.rate);
  std::vector<CandidateEvent> events;
  for (const WindowSummary& window : scan.windows) classify_candidate_window(events, window, floor);
  const double seconds = static_cast<double>(scan.frames) / scan.rate;
  AnalysisResult result{.schema_version = 1,
                        .algorithm_version = kAnalysisAlgorithm,
                        .model_id = std::nullopt,
                        .source_sha256 = *digest,
                        .sample_rate = scan.rate,
                        .channels = scanned->channels,
                        .frames = scan.frames,
                        .duration_seconds = seconds,
                        .events = std::move(events),
                        .events_truncated = false,
                        .category_controls_available = false,
                        .evidence_scope = kAnalysisEvidenceScope,
                        .cache_hit = false};
  result.events_truncated = result.events.size() == kCandidateEventLimit;
  if (auto written = write_analysis_cache(files, platform.random, platform.processes, *cache, result); !written)
    return std::unexpected(written.error());
  publish_analysis_status(progress, analysis_record(*digest, "complete", kAnalysisEvidenceScope, seconds, seconds,
                                                    result.events.size(), 1.0f));
  return result;
}

std::expected<AnalysisResult, std::string> analysis_thread(AnalysisPlatform platform, const SourceFile& source,
                                                           const CheckedPath& data_dir,
                                                           const std::atomic<bool>& cancel,
                                                           AnalysisProgressCell& progress) {
  auto result = run_offline_analysis(platform, source, data_dir, cancel, progress);
  if (!result) return std::unexpected(engine_error_detail(result.error()));
  return std::move(*result);
}

}  // namespace kova::audio
