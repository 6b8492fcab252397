// The same sound files give the same samples, waveform, import record and candidate
// analysis in both builds: libFLAC, libmpg123 and KISS FFT as each build has them,
// the engine's own WAV reader, the files read through each build's platform.
#include <gtest/gtest.h>

#include <atomic>

#include "json/writer.h"
#include "library/imports.h"
#include "offline/analysis.h"
#include "offline/analysis_cache.h"
#include "offline/media.h"
#include "parity/media_fixtures.h"
#include "parity/parity_golden.h"
#include "platform_contract/contract_machine.h"
#include "storage/sha256.h"

namespace kova::parity {
namespace {

// Supplies the machine path and the flag that both cases hand to the audio calls.
class MediaParity : public contract::ContractTest {
 protected:
  // The fixture copied onto the machine; its machine path.
  std::string on_machine(const std::string& name) {
    const std::string path = in_scratch(name);
    // A failed write is recorded but does not stop the case, since an ASSERT cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(platform().files.write_whole(path, read_fixture(name)).has_value()) << path;
    return path;
  }
  // Nothing here sets it, so it reads false throughout every call it is passed to.
  std::atomic<bool> never_{false};
};

std::string samples_line(const audio::DecodedAudio& decoded) {
  const std::string_view bytes(reinterpret_cast<const char*>(decoded.samples.data()),
                               decoded.samples.size() * sizeof(float));
  return std::to_string(decoded.sample_rate) + " Hz, " + std::to_string(decoded.channels) + " channels, " +
         std::to_string(decoded.frames) + " frames, samples " + storage::sha256_upper_hex(bytes);
}

TEST_F(MediaParity, EachFormatDecodesToTheSameSamplesWaveformAndImportRecord) {
  // The trace names the file in each failure. An ASSERT that fails leaves the whole case, so the
  // files after it are not tried.
  for (const char* name : kMediaFixtures) {
    SCOPED_TRACE(name);
    const std::string path = on_machine(name);
    auto decoded = audio::decode_for_separation(platform().files, path, never_);
    ASSERT_TRUE(decoded) << decoded.error().message;
    expect_golden(std::string("samples ") + name, samples_line(*decoded));

    auto summary = audio::decode_media(platform().files, path, never_);
    ASSERT_TRUE(summary) << summary.error().message;
    expect_golden(std::string("waveform ") + name, json::write_compact(audio::media_summary_json(*summary)));

    // What the import records of the file (its id, time and path are this run's own).
    const audio::DecodedMediaSummary found{summary->source_sha256, summary->source_bytes, summary->sample_rate,
                                           summary->channels, summary->frames};
    // The import is given the figures decoded just above, so the golden line further down shows
    // whether they reach the record unchanged.
    auto entry = audio::import_user_file({platform().files, platform().random, platform().clock, platform().processes},
                                         in_scratch("engine"), path, found);
    ASSERT_TRUE(entry) << entry.error().message;
    // The path belongs to this run's scratch folder, so it is compared here and kept out of the
    // golden line.
    EXPECT_EQ(entry->selected_source, path);
    expect_golden(std::string("import ") + name,
                  entry->source_sha256 + " " + std::to_string(entry->source_bytes) + " bytes, " +
                      std::to_string(entry->sample_rate) + " Hz, " + std::to_string(entry->channels) +
                      " channels, " + std::to_string(entry->frames) + " frames");
  }
}

TEST_F(MediaParity, TheCandidateAnalysisWritesTheSameDocument) {
  const std::string path = on_machine(kAnalysisFixture);
  // Made first, so that the path check and the analysis work on a folder that exists.
  ASSERT_TRUE(platform().files.create_directory(in_scratch("engine")).has_value());
  auto data_dir = audio::check_safe_path(platform().files, in_scratch("engine"));
  ASSERT_TRUE(data_dir) << data_dir.error().message;
  audio::AnalysisProgressCell progress(
      audio::AnalysisProgress{std::nullopt, "queued", "native_offline_analysis", 0, 0, 0, 0}, nullptr);
  auto result = audio::run_offline_analysis({platform().files, platform().random, platform().processes}, path, *data_dir, never_, progress);
  ASSERT_TRUE(result) << result.error().message;
  // Two builds that both found nothing would still agree with each other, and an update would
  // record that empty result as expected.
  EXPECT_FALSE(result->events.empty());
  expect_golden("analysis bursts.wav", audio::analysis_result_document(*result));
}

}  // namespace
}  // namespace kova::parity
