#pragma once
// The candidate-event analysis: a level heuristic over 1,024-frame windows that
// lists where footsteps, gunfire, other transients or loud ambient sound may be. It
// is no trained model and says so (evidence "heuristic_candidate_not_model",
// confidence at most 0.49). Results are cached by the source's content digest, so
// the same content analysed again is answered without decoding.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/checked_path.h"
#include "engine/poisonable_lock.h"
#include "offline/analysis_result.h"
#include "offline/media_decoder.h"
#include "offline/source_file.h"
#include "platform/processes.h"
#include "platform/random.h"
#include "platform/threads.h"
#include "platform/waits.h"

namespace kova::audio {

inline constexpr std::uint32_t kAnalysisWindowFrames = 1024;
inline constexpr std::size_t kCandidateEventLimit = 512;
inline constexpr std::uint64_t kCandidateMergeGapMs = 250;

// What the status command reports; the job replaces it whole.
struct AnalysisProgress {
  std::optional<std::string> source_sha256;
  std::string state;
  std::string evidence_scope;
  double processed_seconds = 0;
  double duration_seconds = 0;
  std::uint64_t events_found = 0;
  float progress = 0;

  bool operator==(const AnalysisProgress&) const = default;
};

// The progress record shared between the job and its slot, behind its own lock.
class AnalysisProgressCell {
 public:
  // `observer` sees every record published (a driver that lists them); none by default.
  explicit AnalysisProgressCell(AnalysisProgress initial,
                                std::function<void(const AnalysisProgress&)> observer = {})
      : record_(std::move(initial)), observer_(std::move(observer)) {}
  // Nothing while the lock is poisoned.
  std::optional<AnalysisProgress> read();

 private:
  friend void publish_analysis_status(AnalysisProgressCell& cell, AnalysisProgress record);
  PoisonableMutex mutex_;
  AnalysisProgress record_;
  std::function<void(const AnalysisProgress&)> observer_;
};

// Replaces the record; a poisoned lock drops it.
void publish_analysis_status(AnalysisProgressCell& cell, AnalysisProgress record);

// "cancelled" "离线分析已取消" once the flag is set.
EngineResult<void> analysis_cancelled(const std::atomic<bool>& cancel);

struct WindowAccumulator {
  std::uint64_t count = 0;
  double sum_mean_square = 0;
  double sum_level_square = 0;
  double change_energy = 0;
  float peak_level = 0;
};

struct WindowFeatures {
  float rms = 0;
  float change_ratio = 0;
  float crest = 0;
};

struct WindowSummary {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  float rms = 0;
  float change_ratio = 0;
  float crest = 0;
};

WindowFeatures summarize_window_features(const WindowAccumulator& window);
// The quietest window of the opening half second, kept within 0.001 … 0.01.
float analysis_noise_floor(const std::vector<WindowSummary>& windows, std::uint32_t sample_rate);
void classify_candidate_window(std::vector<CandidateEvent>& events, const WindowSummary& window, float noise_floor);
void push_candidate_event(std::vector<CandidateEvent>& events, CandidateCategory category, std::uint64_t start_ms,
                          std::uint64_t end_ms, float confidence);

// With threads and waits, the window sums run on a second thread beside the decoding
// (the same windows, in the same order); without them, on the caller's thread.
struct AnalysisPlatform {
  platform::FileSystem& files;
  platform::Random& random;
  platform::Processes& processes;
  platform::Threads* threads = nullptr;
  platform::Waits* waits = nullptr;
};

EngineResult<AnalysisResult> run_offline_analysis(AnalysisPlatform platform, const SourceFile& source,
                                                  const CheckedPath& data_dir, const std::atomic<bool>& cancel,
                                                  AnalysisProgressCell& progress,
                                                  const MediaProbe& probe = probe_media);
// The body of the thread "audio-offline-analysis": the result, or the error as
// "code: message" for the job's slot.
std::expected<AnalysisResult, std::string> analysis_thread(AnalysisPlatform platform, const SourceFile& source,
                                                           const CheckedPath& data_dir,
                                                           const std::atomic<bool>& cancel,
                                                           AnalysisProgressCell& progress);

}  // namespace kova::audio
