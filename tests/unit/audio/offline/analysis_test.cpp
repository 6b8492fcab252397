// The candidate analysis: its windows, noise floor, classification and merging, the
// progress it publishes, and its window sums on a second thread.
#include "offline/analysis.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "offline/analysis_cache.h"
#include "unit/audio/offline/offline_sim_test.h"
#include "unit/audio/offline/scripted_decoder.h"

namespace kova::audio {
namespace {

// Feeds synthetic sounds and hand-made window summaries to the candidate analysis and checks
// events, progress and errors. Sounds go through analyse(), which runs the full path from file to
// result and collects the published progress in records_; the noise floor, the classification and
// the merging are also called directly, with numbers small enough to work out by hand.
// CountedThreads wraps the platform's threads so that a run with a window thread can be compared
// with one without and be shown to join what it started.
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// A square burst of `frames` frames at `amplitude` from `at` on.
void square_burst(std::vector<float>& samples, std::size_t at, std::size_t frames, float amplitude) {
  // The magnitude stays constant while the sign turns every 4 entries. Positions and lengths count
  // vector entries, so for interleaved stereo the caller has to double its frame numbers.
  for (std::size_t i = 0; i < frames; ++i) samples[at + i] = (i / 4) % 2 ? -amplitude : amplitude;
}
// A level that jumps from frame to frame: full, nothing, full ...
void jumping_burst(std::vector<float>& samples, std::size_t at, std::size_t frames, float amplitude) {
  // Alternating between the amplitude and zero gives the largest change of level from one mono
  // frame to the next, which is what sets gunfire apart from the square burst.
  for (std::size_t i = 0; i < frames; ++i) samples[at + i] = i % 2 ? 0.0f : amplitude;
}

// The machine's threads, counting the threads started and those joined.
class CountedThreads final : public platform::Threads {
 public:
  explicit CountedThreads(platform::Threads& inner) : inner_(inner) {}
  platform::SysResult<std::unique_ptr<platform::Thread>> spawn(const std::string& name, std::size_t stack_size,
                                                               std::function<void()> body) override {
    auto thread = inner_.spawn(name, stack_size, std::move(body));
    // A failed start is handed back before counting, so started covers real threads only.
    if (!thread) return thread;
    ++started;
    return std::make_unique<Counted>(std::move(*thread), joined);
  }
  platform::SysResult<void> spawn_detached(const std::string& name, std::size_t stack_size,
                                           std::function<void()> body) override {
    // Detached threads go through uncounted, as they have no join to match them with.
    return inner_.spawn_detached(name, stack_size, std::move(body));
  }
  std::atomic<int> started{0};
  std::atomic<int> joined{0};

 private:
  struct Counted final : platform::Thread {
    Counted(std::unique_ptr<platform::Thread> inner, std::atomic<int>& joined) : inner(std::move(inner)), joined(joined) {}
    void join() override {
      inner->join();
      // Counted after the inner join has returned, so joined equal to started means that the
      // bodies have ended. A handle dropped without a join leaves the two numbers apart.
      ++joined;
    }
    bool joinable() const override { return inner->joinable(); }
    std::unique_ptr<platform::Thread> inner;
    // Refers to the counter of the outer object, which must therefore outlive the threads it hands
    // out.
    std::atomic<int>& joined;
  };
  platform::Threads& inner_;
};

class AnalysisTest : public testing::OfflineSimTest {
 protected:
  EngineResult<AnalysisResult> analyse(const std::string& path, const MediaProbe& probe = probe_media,
                                       const std::atomic<bool>* cancel = nullptr, platform::Threads* threads = nullptr) {
    // Without this, the records of an earlier call in the same test would mix with those of the
    // new run.
    records_.clear();
    AnalysisProgressCell progress(AnalysisProgress{std::nullopt, "queued", "native_offline_analysis", 0, 0, 0, 0},
                                  [this](const AnalysisProgress& p) {
                                    records_.push_back(p);
                                    // Called from within the run, so a test can act at a chosen
                                    // point of the progress, for example to set the cancel flag.
                                    if (on_progress_) on_progress_(p);
                                  });
    auto folder = check_safe_path(platform().files, testing::kEngineDataFolder);
    // An EXPECT, because an ASSERT needs a function returning void.
    EXPECT_TRUE(folder);
    return run_offline_analysis(
        {platform().files, platform().random, platform().processes, threads, threads ? &platform().waits : nullptr},
        path, *folder, cancel ? *cancel : never_, progress, probe);
  }
  std::vector<AnalysisProgress> records_;
  std::function<void(const AnalysisProgress&)> on_progress_;
};

TEST_F(AnalysisTest, WindowsSpan1024FramesAndTheLastOneWhatIsLeft) {
  struct Case {
    const char* name;
    std::size_t frames;
    std::size_t burst_at;
    std::uint64_t start_ms, end_ms;
  };
  // An event carries the bounds of its window, not of the burst. Frame 1024 at 48 kHz is 21.33 ms,
  // cut to 21, and frame 2048 is 42.67 ms, cut to 42. In the short file the second window has the
  // remaining 476 frames and ends at 1500, which is 31.25 ms.
  for (const Case c : {Case{"first.wav", 2048, 0, 0, 21}, Case{"second.wav", 2048, 1024, 21, 42},
                       Case{"short.wav", 1500, 1024, 21, 31}}) {
    auto samples = testing::silence(c.frames, 1);
    square_burst(samples, c.burst_at, 50, 0.5f);
    auto result = analyse(sound(c.name, kFloatWav, 1, 48000, samples));
    ASSERT_TRUE(result) << testing::shown(result.error());
    ASSERT_EQ(result->events.size(), 1u) << c.name;
    EXPECT_EQ(result->events[0].category, CandidateCategory::footsteps) << c.name;
    EXPECT_EQ(result->events[0].start_ms, c.start_ms) << c.name;
    EXPECT_EQ(result->events[0].end_ms, c.end_ms) << c.name;
    EXPECT_EQ(result->frames, c.frames);
  }
}

TEST_F(AnalysisTest, SquareBurstsAreFootstepsAndJumpingLevelsGunfire) {
  // Two seconds of sound with the bursts one second apart, so each lies in a window of its own and
  // the events stay separate.
  auto samples = testing::silence(48000 * 2, 1);
  square_burst(samples, 24000, 60, 0.5f);
  jumping_burst(samples, 72000, 60, 0.8f);
  auto result = analyse(sound("bursts.wav", kFloatWav, 1, 48000, samples));
  ASSERT_TRUE(result) << testing::shown(result.error());
  ASSERT_EQ(result->events.size(), 2u);
  EXPECT_EQ(result->events[0].category, CandidateCategory::footsteps);
  EXPECT_EQ(result->events[1].category, CandidateCategory::gunfire);
  for (const CandidateEvent& e : result->events) {
    // The confidence of a candidate never exceeds 0.49, however loud the burst.
    EXPECT_LE(e.confidence, 0.49f);
    EXPECT_GT(e.confidence, 0.0f);
    EXPECT_EQ(e.evidence, "heuristic_candidate_not_model");
  }
  EXPECT_EQ(result->algorithm_version, "heuristic-candidate-v1");
  EXPECT_EQ(result->evidence_scope, "native_offline_heuristic_candidates_not_semantic_model");
  EXPECT_FALSE(result->category_controls_available);
  EXPECT_FALSE(result->cache_hit);
}

TEST_F(AnalysisTest, SilenceHasTheLowestFloorAndNoEvents) {
  auto result = analyse(sound("silence.wav", kFloatWav, 2, 48000, testing::silence(48000, 2)));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->events.empty());
  EXPECT_FALSE(result->events_truncated);
  // Only the RMS level differs between these windows; the times and the two other measures are
  // zero.
  const auto windows = [](std::initializer_list<float> rms) {
    std::vector<WindowSummary> out;
    for (float r : rms) out.push_back(WindowSummary{0, 0, r, 0, 0});
    return out;
  };
  // The floor is kept between 0.001 and 0.01: silence is raised to the lower bound, and no windows
  // at all give the upper one. Of the levels 0.5 and 0.005 the quieter counts.
  EXPECT_EQ(analysis_noise_floor(windows({0, 0}), 48000), 0.001f);
  EXPECT_EQ(analysis_noise_floor(windows({0.5f, 0.005f}), 48000), 0.005f);
  EXPECT_EQ(analysis_noise_floor({}, 48000), 0.01f);
  // A level that is not a number must not spoil the floor; the valid 0.004 beside it is used.
  EXPECT_EQ(analysis_noise_floor(windows({std::nanf(""), 0.004f}), 48000), 0.004f);
  // At 8 kHz the opening half second is 4 windows: the quiet fifth is not in it.
  EXPECT_EQ(analysis_noise_floor(windows({0.5f, 0.5f, 0.5f, 0.5f, 0.002f}), 8000), 0.01f);
}

// One window against the floor 0.01 (threshold 0.022), worked out by hand: the loudness
// score G = (R / 0.01 − 1) clamped to 0 … 4, × 0.25; the confidence 0.08 × S + 0.18 × G
// + 0.12. A window loud enough to pass the threshold always scores G ≥ 0.3, so the
// ambient row is left to a level that is not a number.
TEST(CandidateEventsTest, AWindowIsClassifiedByTheFirstRuleThatHoldsWithItsConfidence) {
  struct Case {
    const char* what;
    float rms, change_ratio, crest;
    std::optional<CandidateCategory> category;
    float confidence;
  };
  // Row two worked through: 0.05 / 0.01 − 1 is 4, times 0.25 gives G = 1, and S is the crest 0.3,
  // so 0.024 + 0.18 + 0.12 = 0.324. Gunfire also needs twice the threshold, 0.044, which is why
  // 0.04 falls to footsteps. A change ratio of exactly 0.5 and a crest of exactly 0.1 do not pass
  // their limits.
  const Case cases[] = {
      {"below the threshold", 0.02f, 0.9f, 0.9f, std::nullopt, 0},
      {"sharp, jumping and loud: gunfire", 0.05f, 0.6f, 0.3f, CandidateCategory::gunfire, 0.324f},
      {"the sharpest and loudest", 0.05f, 0.9f, 1.0f, CandidateCategory::gunfire, 0.38f},
      {"not jumping enough: footsteps", 0.05f, 0.5f, 0.3f, CandidateCategory::footsteps, 0.324f},
      {"not twice the threshold: footsteps", 0.04f, 0.6f, 0.3f, CandidateCategory::footsteps, 0.279f},
      {"flat but loud: unknown transient", 0.03f, 0.9f, 0.05f, CandidateCategory::unknown_transient, 0.214f},
      {"flat at the crest's edge: unknown transient", 0.03f, 0.9f, 0.1f, CandidateCategory::unknown_transient,
       0.218f},
      {"a level that is not a number: ambient", std::nanf(""), 0.0f, 0.0f, CandidateCategory::ambient,
       std::nanf("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CandidateEvent> events;
    // The summary lists start, end, RMS, change ratio and crest in that order; the last argument
    // is the noise floor.
    classify_candidate_window(events, WindowSummary{100, 121, c.rms, c.change_ratio, c.crest}, 0.01f);
    if (!c.category) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].category, *c.category);
    // A comparison with NaN is false, so EXPECT_NEAR could never pass for the ambient row. For the
    // same reason that window is not dropped as too quiet and matches none of the louder rules.
    if (std::isnan(c.confidence))
      EXPECT_TRUE(std::isnan(events[0].confidence)) << events[0].confidence;
    else
      EXPECT_NEAR(events[0].confidence, c.confidence, 1e-6f);
    EXPECT_EQ(events[0].start_ms, 100u);
    EXPECT_EQ(events[0].end_ms, 121u);
  }
}

TEST(CandidateEventsTest, SameCategoryWithin250MsMergesAndTheListStopsAt512) {
  std::vector<CandidateEvent> events;
  push_candidate_event(events, CandidateCategory::footsteps, 0, 100, 0.2f);
  push_candidate_event(events, CandidateCategory::footsteps, 350, 400, 0.3f);  // a gap of exactly 250
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].end_ms, 400u);
  // A merged event takes the later end and here the higher of the two confidences, 0.3 over 0.2.
  EXPECT_EQ(events[0].confidence, 0.3f);
  push_candidate_event(events, CandidateCategory::footsteps, 651, 700, 0.1f);  // 251
  ASSERT_EQ(events.size(), 2u);
  push_candidate_event(events, CandidateCategory::ambient, 700, 720, 0.9f);
  push_candidate_event(events, CandidateCategory::footsteps, 720, 720, 0.1f);  // split by ambient
  // The new footsteps begin 20 ms after the earlier ones ended, yet stay separate: merging looks
  // at the last event of the list, which is ambient.
  ASSERT_EQ(events.size(), 4u);
  // The 0.9 handed in was capped at 0.49.
  EXPECT_EQ(events[2].confidence, 0.49f);
  // An event that would have no length is given 1 ms, from 720 to 721.
  EXPECT_EQ(events[3].end_ms, 721u);
  // Categories alternate and the starts are 1000 ms apart, so each push adds an entry. A push that
  // merged would leave the size as it was, and the loop would not end.
  while (events.size() < kCandidateEventLimit)
    push_candidate_event(events, events.size() % 2 ? CandidateCategory::gunfire : CandidateCategory::footsteps,
                         1000 * events.size(), 1000 * events.size() + 20, 0.2f);
  const CandidateEvent last = events.back();
  // A full list still accepts an event that merges into its last entry, because the size does not
  // grow.
  push_candidate_event(events, last.category, last.end_ms + 10, last.end_ms + 50, 0.2f);
  EXPECT_EQ(events.size(), kCandidateEventLimit);
  EXPECT_EQ(events.back().end_ms, last.end_ms + 50);
  push_candidate_event(events, CandidateCategory::ambient, last.end_ms + 60, last.end_ms + 80, 0.2f);
  // An event of another category would need a new entry, so it is dropped without an error.
  EXPECT_EQ(events.size(), kCandidateEventLimit);
}

TEST_F(AnalysisTest, ProgressStaysBelowOneUntilComplete) {
  const auto samples = testing::sine(48000 * 3, 2, 48000, 300, 0.2f);
  auto result = analyse(sound("progress.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, samples));
  ASSERT_TRUE(result);
  ASSERT_GE(records_.size(), 3u);
  EXPECT_EQ(records_.front().state, "running");
  EXPECT_EQ(records_.front().duration_seconds, 3.0);
  // Stops one short of the end, since the last record is the completed one and is checked on its
  // own below.
  for (std::size_t i = 0; i + 1 < records_.size(); ++i) {
    EXPECT_EQ(records_[i].state, "running");
    EXPECT_LE(records_[i].progress, 0.99f);
    // The digest is already in the first record, so hashing is finished before progress is
    // reported as running.
    EXPECT_EQ(records_[i].source_sha256, result->source_sha256);
  }
  EXPECT_EQ(records_.back(), (AnalysisProgress{result->source_sha256, "complete",
                                               "native_offline_heuristic_candidates_not_semantic_model", 3.0, 3.0,
                                               result->events.size(), 1.0f}));
  // Without a declared length the share is 0.99 from the first packet on.
  const std::string tagged = sound("tagged.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 48000, samples);
  // Without its info frame the MP3 no longer states how long it is, so the length has to be
  // learned by decoding.
  auto plain = analyse(bytes("plain.mp3", testing::without_info_frame(testing::read_host_file(host_of(tagged)))));
  ASSERT_TRUE(plain) << testing::shown(plain.error());
  ASSERT_GE(records_.size(), 3u);
  EXPECT_EQ(records_.front().duration_seconds, 0.0);
  // The first record has duration 0. From the second on, the duration grows with what was decoded,
  // and the share stays at 0.99 because the end is not known.
  for (std::size_t i = 1; i + 1 < records_.size(); ++i) {
    EXPECT_EQ(records_[i].progress, 0.99f);
    EXPECT_EQ(records_[i].duration_seconds, records_[i].processed_seconds);
  }
}

TEST_F(AnalysisTest, ACutWavFailsWhereACutFlacIsAnalysedAsFarAsItGoes) {
  const auto samples = testing::sine(20000, 1, 8000, 300, 0.2f);
  std::string wav = testing::read_host_file(host_of(sound("whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, samples)));
  // 500 bytes are 250 frames of 16-bit mono, while the header goes on declaring 20000 frames.
  wav.resize(wav.size() - 500);
  auto cut_wav = analyse(bytes("cut.wav", wav));
  ASSERT_FALSE(cut_wav);
  EXPECT_EQ(testing::shown(cut_wav.error()), "truncated_audio: WAV 声明帧数与实际解码不同，不把截断文件当作完整来源");
  std::string flac = testing::read_host_file(host_of(sound("whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, samples)));
  auto cut_flac = analyse(bytes("cut.flac", flac.substr(0, flac.size() / 2)));
  ASSERT_TRUE(cut_flac) << testing::shown(cut_flac.error());
  // The result reports the frames that were really decoded, not the 20000 of the whole file.
  EXPECT_LT(cut_flac->frames, 20000u);
  const std::string surround = sound("surround.wav", kFloatWav, 6, 48000, testing::silence(100, 6));
  EXPECT_EQ(testing::shown(analyse(surround).error()), "unsupported_channels: 不自行下混 5.1/7.1 或其他多声道音频");
  const std::string low = sound("low.wav", kFloatWav, 1, 4000, testing::silence(100, 1));
  EXPECT_EQ(testing::shown(analyse(low).error()), "unsupported_rate: 采样率不在 8–192 kHz 支持范围");
}

TEST_F(AnalysisTest, TheWindowThreadAnswersAsOneThreadAndNeverOutlivesTheCall) {
  CountedThreads threads(platform().threads);
  // Eight seconds of 48 kHz stereo with a burst every 400 ms: many chunks, many events.
  auto samples = testing::sine(48000 * 8, 2, 48000, 300, 0.05f);
  // Positions are doubled for stereo, so the 800 entries are 400 frames. Bursts start 19200 frames
  // apart, or 400 ms, from 200 ms on, which makes 20 of them, too far apart to merge.
  for (std::size_t at = 9600; at + 400 < 48000 * 8; at += 19200) square_burst(samples, at * 2, 800, 0.6f);
  const std::string path = sound("long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, samples);
  auto beside = analyse(path, probe_media, nullptr, &threads);
  ASSERT_TRUE(beside) << testing::shown(beside.error());
  EXPECT_GT(beside->events.size(), 10u);
  EXPECT_EQ(threads.started, 1);
  EXPECT_EQ(threads.joined, 1);
  auto folder = check_safe_path(platform().files, testing::kEngineDataFolder);
  auto cache = analysis_cache_path(platform().files, *folder, beside->source_sha256);
  ASSERT_TRUE(cache);
  const std::string stored = testing::read_host_file(host_of(cache->text()));
  // The first run left a cache for this content. If it stayed, the second call would answer from
  // it and the single-threaded path would not run at all.
  std::filesystem::remove(host_of(cache->text()));
  auto alone = analyse(path);
  ASSERT_TRUE(alone) << testing::shown(alone.error());
  // Comparing the documents covers every stored field, so splitting the work must not change a
  // single value.
  EXPECT_EQ(analysis_result_document(*beside), analysis_result_document(*alone));
  EXPECT_EQ(testing::read_host_file(host_of(cache->text())), stored);

  // A failing packet, or a cancel, after several chunks have gone to the thread.
  const std::string scripted = bytes("scripted.wav", "RIFF....WAVE");
  std::deque<testing::ScriptedPacket> packets;
  // 60 packets of 4096 frames are 5.12 seconds at 48 kHz. The cancel at more than 3 seconds needs
  // at least 36 of them, and the failing packet is the 41st, so both happen well into the decode.
  for (int i = 0; i < 60; ++i) packets.push_back({.channels = 2, .samples = testing::sine(4096, 2, 48000, 300, 0.2f)});
  std::deque<testing::ScriptedPacket> failing = packets;
  failing[40] = {.failure = "bad frame"};
  const MediaTrack track{.sample_rate = 48000, .channels = 2};
  std::atomic<bool> cancel{false};
  struct Case {
    const char* what;
    MediaProbe probe;
    std::function<void(const AnalysisProgress&)> on_progress;
    const char* error;
  };
  const Case cases[] = {
      {"a failing packet", testing::scripted_probe(track, failing), nullptr, "decode_error: bad frame"},
      {"a cancel", testing::scripted_probe(track, packets),
       [&](const AnalysisProgress& p) {
         if (p.processed_seconds > 3) cancel = true;
       },
       "cancelled: 离线分析已取消"},
  };
  for (const Case& c : cases) {
    // The casts give both elements the same type, which the braced list needs for its deduction.
    for (platform::Threads* with : {static_cast<platform::Threads*>(&threads), static_cast<platform::Threads*>(nullptr)}) {
      // The cancel case leaves the flag set, and the next run would otherwise stop before it
      // began.
      cancel = false;
      on_progress_ = c.on_progress;
      // The counters add up over the whole test, so a run is judged by its difference from this
      // value.
      const int started = threads.started;
      auto failed = analyse(scripted, c.probe, &cancel, with);
      ASSERT_FALSE(failed) << c.what;
      EXPECT_EQ(testing::shown(failed.error()), c.error) << c.what;
      EXPECT_EQ(threads.started, started + (with ? 1 : 0)) << c.what;
      // Holds on the error paths too: a run that returns early must first have joined its window
      // thread, which may still be working on chunks of that run.
      EXPECT_EQ(threads.joined, threads.started) << c.what << ": the window thread outlived the call";
    }
  }
}

}  // namespace
}  // namespace kova::audio
