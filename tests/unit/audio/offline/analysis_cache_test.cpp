// The analysis cache: answers from it for the same content under any name, its
// document form against a golden file, what makes a cache file invalid, the bound
// of the document, and a cancelled or disturbed run that leaves no cache behind.
#include "offline/analysis_cache.h"

#include <filesystem>

#include "core/text.h"
#include "json/json.h"
#include "offline/analysis.h"
#include "storage/sha256.h"
#include "unit/audio/offline/offline_sim_test.h"

namespace kova::audio {
namespace {

// Runs the whole analysis on small generated sounds and compares its answers with the cache files
// it leaves, which are named by the content's SHA-256. A run hashes the source, looks for a cached
// answer and reaches the media probe after a miss, so a probe that records its call tells a hit
// from a decode. Other tests skip the run and feed documents straight to the serialiser, the
// parser or the cache reader. The fixture's analyse() keeps the last progress of each run in
// last_.
constexpr int kCachePcm16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// The golden file is looked up beside this source file through __FILE__, so the source tree must
// be reachable when the test runs.
std::string golden_path(const char* name) { return (std::filesystem::path(__FILE__).parent_path() / name).string(); }

AnalysisResult two_events() {
  // The values agree with each other: 96000 frames at 48000 Hz are 2.0 seconds. The digest of 64
  // letters 'a' is also the one the refusal test asks for, so the unchanged document matches its
  // cache path.
  return AnalysisResult{.schema_version = 1,
                        .algorithm_version = "heuristic-candidate-v1",
                        .model_id = std::nullopt,
                        .source_sha256 = std::string(64, 'a'),
                        .sample_rate = 48000,
                        .channels = 2,
                        .frames = 96000,
                        .duration_seconds = 2.0,
                        .events = {{CandidateCategory::footsteps, 0, 21, 0.1f, "heuristic_candidate_not_model"},
                                   {CandidateCategory::unknown_transient, 500, 1000, 0.45f,
                                    "heuristic_candidate_not_model"}},
                        .events_truncated = false,
                        .category_controls_available = false,
                        .evidence_scope = "native_offline_heuristic_candidates_not_semantic_model",
                        .cache_hit = false};
}

// A source with a square burst every `spacing` frames.
std::vector<float> bursts(std::size_t count, std::size_t spacing) {
  // One spacing of silence precedes the first burst. With 3 bursts 4000 apart the sound has 16000
  // frames and bursts at 4000, 8000 and 12000, each 60 frames long with its sign turning every 4
  // frames.
  auto samples = testing::silence(count * spacing + spacing, 1);
  for (std::size_t b = 0; b < count; ++b)
    for (std::size_t i = 0; i < 60; ++i) samples[(b + 1) * spacing + i] = (i / 4) % 2 ? -0.5f : 0.5f;
  return samples;
}

class AnalysisCacheTest : public testing::OfflineSimTest {
 protected:
  CheckedPath data_dir() { return *check_safe_path(platform().files, testing::kEngineDataFolder); }
  EngineResult<AnalysisResult> analyse(const std::string& path, const MediaProbe& probe = probe_media,
                                       const std::atomic<bool>& cancel = never_flag()) {
    AnalysisProgressCell cell(AnalysisProgress{std::nullopt, "queued", "native_offline_analysis", 0, 0, 0, 0});
    auto result = run_offline_analysis({platform().files, platform().random, platform().processes}, path, data_dir(), cancel, cell, probe);
    // Read after the run whether it succeeded or not, so last_ describes the latest call only.
    last_ = cell.read();
    return result;
  }
  CheckedPath cache_of(const std::string& digest) { return *analysis_cache_path(platform().files, data_dir(), digest); }
  // A default argument cannot name a non-static member, so the flag that is never set comes from a
  // static function.
  static const std::atomic<bool>& never_flag() {
    static const std::atomic<bool> flag{false};
    return flag;
  }
  // A probe that must not be reached.
  MediaProbe untouched() {
    // The call is still passed on to the real probe, so an unexpected miss yields an ordinary
    // result and is caught by the cache_hit and probed_ checks.
    return [this](ByteSource& s, std::string_view hint) {
      probed_ = true;
      return probe_media(s, hint);
    };
  }
  std::optional<AnalysisProgress> last_;
  bool probed_ = false;
};

TEST_F(AnalysisCacheTest, TheSameContentUnderAnyNameIsAnsweredFromTheCache) {
  const std::string first = sound("take.wav", kCachePcm16, 1, 8000, bursts(3, 4000));
  auto fresh = analyse(first);
  ASSERT_TRUE(fresh) << testing::shown(fresh.error());
  // At 8 kHz a window of 1024 frames lasts 128 ms, and the bursts fall into windows starting at
  // 384, 896 and 1408 ms. The gaps of 384 ms exceed the 250 ms within which events merge, hence
  // three events.
  ASSERT_EQ(fresh->events.size(), 3u);
  const std::string stored = testing::read_host_file(host_of(cache_of(fresh->source_sha256).text()));
  EXPECT_EQ(stored, analysis_result_document(*fresh));
  const std::string content = testing::read_host_file(host_of(first));
  // The .ogg name would be refused if the format were looked at first; it is answered because the
  // lookup goes by content alone.
  for (const std::string& path : {first, bytes("copy.wav", content), bytes("copy.ogg", content)}) {
    auto hit = analyse(path, untouched());
    ASSERT_TRUE(hit) << path << ": " << testing::shown(hit.error());
    EXPECT_TRUE(hit->cache_hit);
    AnalysisResult expected = *fresh;
    // Exactly this field separates a hit from the fresh result. The stored document keeps the
    // value false, and the check after the loop shows that hits do not rewrite it.
    expected.cache_hit = true;
    EXPECT_EQ(*hit, expected);
    ASSERT_TRUE(last_);
    EXPECT_EQ(last_->evidence_scope, "native_offline_analysis_cache");
    EXPECT_EQ(last_->state, "complete");
    EXPECT_EQ(last_->events_found, 3u);
  }
  EXPECT_FALSE(probed_);
  EXPECT_EQ(testing::read_host_file(host_of(cache_of(fresh->source_sha256).text())), stored);
  // Other content with an unknown kind is hashed, missed and then refused.
  auto other = analyse(bytes("other.ogg", "OggS...."));
  EXPECT_EQ(testing::shown(other.error()), "unsupported_format: 首阶段只分析 WAV / FLAC / MP3");
}

TEST_F(AnalysisCacheTest, TheDocumentKeepsItsFormAndReadsBack) {
  const std::string document = analysis_result_document(two_events());
  const std::string golden = golden_path("analysis_cache.golden.json");
  // With this variable set the golden file is rewritten first, so the comparison below cannot fail
  // in that run; a changed document then shows up as a changed golden file.
  if (std::getenv("KOVA_UPDATE_GOLDEN")) testing::write_host_file(golden, document);
  EXPECT_EQ(document, testing::read_host_file(golden));
  AnalysisResult empty = two_events();
  empty.events.clear();
  EXPECT_NE(analysis_result_document(empty).find("\n  \"events\": [],\n"), std::string::npos);
  auto read = parse_analysis_result(document);
  ASSERT_TRUE(read);
  // Equality covers the confidences too, so 0.1f and 0.45f must survive the way through text
  // exactly.
  EXPECT_EQ(*read, two_events());
}

TEST_F(AnalysisCacheTest, ACacheFileOfAnotherVersionOrFormIsRefusedAndStays) {
  const std::string digest(64, 'a');
  const std::string valid = analysis_result_document(two_events());
  // Replaces the first occurrence. The text must be present: find would otherwise return npos and
  // replace would throw.
  const auto changed = [&](const std::string& from, const std::string& to) {
    std::string out = valid;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  struct Case {
    const char* what;
    std::string document;
    std::string error;  // empty: read
  };
  // Documents that parse but carry another identity get this one error; documents that do not
  // parse get an invalid_json error instead.
  const std::string invalid = "analysis_cache_invalid: 分析缓存版本或来源身份不一致";
  // The last two rows are accepted: an added key is ignored, and a stored cache_hit of true does
  // not make the file invalid.
  const Case cases[] = {
      {"schema 2", changed("\"schema_version\": 1", "\"schema_version\": 2"), invalid},
      {"another algorithm", changed("heuristic-candidate-v1", "heuristic-candidate-v2"), invalid},
      {"an upper-case digest", changed(digest, std::string(64, 'A')), invalid},
      {"controls", changed("\"category_controls_available\": false", "\"category_controls_available\": true"), invalid},
      {"a capital category", changed("\"footsteps\"", "\"Footsteps\""), "invalid_json: unknown variant `Footsteps`"},
      {"a text confidence", changed("\"confidence\": 0.1", "\"confidence\": \"0.1\""), "invalid_json: invalid type"},
      {"a second value", valid + "\n{}", "invalid_json: trailing characters"},
      {"an unknown key", changed("{\n", "{\n  \"note\": 1,\n"), ""},
      {"a cache hit", changed("\"cache_hit\": false", "\"cache_hit\": true"), ""},
  };
  const CheckedPath path = cache_of(digest);
  for (const Case& c : cases) {
    testing::write_host_file(host_of(path.text()), c.document);
    auto read = read_analysis_cache(platform().files, path, digest);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.what << ": " << testing::shown(read.error());
      EXPECT_TRUE(read->has_value()) << c.what;
    } else {
      ASSERT_FALSE(read) << c.what;
      // Only the start is compared, so a JSON error may go on with further detail.
      EXPECT_TRUE(testing::shown(read.error()).starts_with(c.error)) << c.what << ": " << testing::shown(read.error());
      EXPECT_EQ(testing::read_host_file(host_of(path.text())), c.document) << c.what;
    }
  }
  std::filesystem::remove(host_of(path.text()));
  // An absent file is a success holding an empty optional, so callers must tell three outcomes
  // apart: an error, nothing cached, and a result.
  auto none = read_analysis_cache(platform().files, path, digest);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(AnalysisCacheTest, ManyEventsKeepTheLongestPrefixThatFitsTheDocument) {
  // 600 bursts 384 ms apart at 8 kHz: one event each, never merged.
  auto result = analyse(sound("many.wav", kCachePcm16, 1, 8000, bursts(600, 3072)));
  // The spacing of 3072 frames is three windows of 128 ms. A burst fills part of the first, so the
  // next event begins 256 ms after the last one ended, just past the 250 ms merge limit. A shorter
  // spacing could join events and leave too few to fill the document.
  ASSERT_TRUE(result) << testing::shown(result.error());
  EXPECT_TRUE(result->events_truncated);
  // The list ends below its own limit on the number of events, so the cut came from the size of
  // the document.
  EXPECT_LT(result->events.size(), kCandidateEventLimit);
  EXPECT_GT(result->events.size(), 300u);
  const std::string stored = testing::read_host_file(host_of(cache_of(result->source_sha256).text()));
  EXPECT_LE(stored.size(), kAnalysisCacheLimit);
  EXPECT_EQ(stored, analysis_result_document(*result));
  AnalysisResult one_more = *result;
  // The last event stands in for the next one that was dropped, being of like length in text. One
  // more entry must exceed the limit, which proves that the kept prefix is the longest possible.
  one_more.events.push_back(one_more.events.back());
  EXPECT_GT(analysis_result_document(one_more).size(), kAnalysisCacheLimit);
}

TEST_F(AnalysisCacheTest, ACancelledOrDisturbedRunWritesNoCache) {
  const std::string path = sound("busy.wav", kCachePcm16, 1, 8000, bursts(3, 4000));
  // The cache path is worked out from the content in advance, since the runs that fail return no
  // digest. The hash is lower-cased because the cache refuses an upper-case one.
  const std::string digest = text::ascii_lower(storage::sha256_upper_hex(testing::read_host_file(host_of(path))));
  const std::string cache = host_of(cache_of(digest).text());
  std::atomic<bool> cancel{false};
  // The bytes are returned unchanged; the hook just provides a moment inside the run at which to
  // set the flag.
  faults().alter_next_handle_read([&](std::string read) {
    cancel = true;
    return read;
  });
  AnalysisProgressCell cell(AnalysisProgress{std::nullopt, "queued", "native_offline_analysis", 0, 0, 0, 0});
  auto thread = analysis_thread({platform().files, platform().random, platform().processes}, path, data_dir(), cancel, cell);
  ASSERT_FALSE(thread);
  EXPECT_EQ(thread.error(), "cancelled: 离线分析已取消");
  // The time moved during the hash pass, then during the decode.
  std::uint64_t filetime = platform::kFiletimeUnixEpoch + 10'000'000ULL * 1'600'000'000ULL;
  // A FILETIME counts 100 ns steps, so 10'000'000 of them are one second. The file gets a new time
  // while its content is still being hashed.
  faults().alter_next_handle_read([&](std::string read) {
    set_file_time(path, filetime);
    return read;
  });
  EXPECT_EQ(testing::shown(analyse(path).error()), "external_change: 来源在分析前后发生外部修改，结果不保存");
  auto disturbing = [&](ByteSource& s, std::string_view hint) {
    // The time advances by another second, because setting the value the file already has would be
    // no change. This happens in the probe, after the hash pass, and so leads to the other
    // message.
    set_file_time(path, filetime += 10'000'000);
    return probe_media(s, hint);
  };
  EXPECT_EQ(testing::shown(analyse(path, disturbing).error()), "external_change: 来源在分析期间发生外部修改，结果不保存");
  EXPECT_FALSE(testing::host_file_exists(cache));
  // The undisturbed run writes to the very path that was checked as absent, so that check was
  // looking in the right place.
  EXPECT_TRUE(analyse(path));
  EXPECT_TRUE(testing::host_file_exists(cache));
}

}  // namespace
}  // namespace kova::audio
