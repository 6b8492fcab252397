// The start-up finish of recordings whose process ended after a checkpoint: a sound
// file that agrees with the checkpoint's metadata is sealed at its frames and listed as
// recovered, incomplete but playable; one that disagrees, or that a recording under
// way still writes, stays as it was.
#include "library/recording_finish.h"

#include <gtest/gtest.h>

#include <functional>

#include "documents/uuid_text.h"
#include "library/library.h"
#include "recording/recording_metadata.h"
#include "recording/wav.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace {

// Plants a metadata.json and a partial sound file in one simulated recording folder, runs the
// finish over the root and judges the outcome through the library listing, the metadata and the
// bytes left on disk. Both tests reuse that folder for their whole case table, so plant() has to
// overwrite what the case before it left. finish() must come after plant(), and listed() and
// metadata() read whatever the files hold at that moment.
constexpr const char* kFinishData = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning";
constexpr const char* kFinishRoot = "D:\\Rec";
constexpr const char* kFinishId = "00000000-0000-4000-8000-000000000001";
constexpr std::uint64_t kCheckpointFrames = 8'000;  // one second at 8 kHz

class RecordingFinishTest : public testing::AudioSimTest {
 protected:
  void SetUp() override {
    AudioSimTest::SetUp();
    volume("D", 4'000'000'000);
    make_folders(std::string(kFinishData) + "\\x");
    make_folders(folder() + "\\x");
  }
  static std::string folder() { return std::string(kFinishRoot) + "\\recordings\\manual\\utc-day-20432\\" + kFinishId; }
  // The name is joined onto the one fixture folder, so every case of a test works on the same
  // files.
  static std::string file(const char* name) { return folder() + "\\" + name; }
  // The checkpoint's metadata, and a sound file named `media` whose header declares
  // `header_frames` at `rate` and that holds `held_frames` frames.
  void plant(const char* media, std::uint64_t header_frames, std::uint64_t held_frames, std::uint64_t frames = kCheckpointFrames,
             std::uint32_t rate = 8'000) {
    // stop_reason and integrity_complete stay at their defaults, so the values the sealing test
    // reads back later can only come from the finish. Writing this file again also undoes the
    // recovery of the case before.
    RecordingMetadata m;
    m.id = *parse_uuid(kFinishId);
    m.capture_scope = "synthetic_test_signal";
    m.sample_rate = 8'000;
    m.frames = frames;
    m.started_unix_ms = 1'765'000'000'000;
    ASSERT_TRUE(platform().files.write_whole(file("metadata.json"), *recording_metadata_json(m)));
    // A frame is 2 channels of 4-byte floats, 8 bytes, so 8'000 frames declare 64'000 data bytes.
    // The declared size is independent of what the loop below appends, which lets a case make
    // header and content differ.
    const auto header = wav_header({2, rate}, static_cast<std::uint32_t>(header_frames * 8));
    std::string bytes(header.data(), header.size());
    // Two samples per frame, written little-endian. The length 4 must be given because the bytes
    // begin with zeros, and a plain C string would end at once.
    for (std::uint64_t i = 0; i < held_frames * 2; ++i) bytes += std::string("\x00\x00\x80\x3f", 4);  // 1.0f
    ASSERT_TRUE(platform().files.write_whole(file(media), bytes));
  }
  EngineResult<void> finish() {
    return finish_sealed_recordings({platform().files, platform().directories, platform().random, platform().processes},
                                    {kFinishRoot});
  }
  // The library's one entry, as "state frames playable", or its issue.
  std::string listed() {
    // Each way to fail gives its own text, so a mismatch in a test shows whether the page, an
    // issue or the number of entries was at fault. An issue is reported ahead of the entries.
    auto page = list_library_page({platform().files, platform().directories}, kFinishData, {kFinishRoot}, 0, 10);
    if (!page) return "page: " + page.error().code;
    if (!page->issues.empty()) return "issue: " + page->issues[0].error.code;
    if (page->entries.size() != 1) return "entries: " + std::to_string(page->entries.size());
    const LibraryEntry& e = page->entries[0];
    return e.state + " " + std::to_string(e.frames) + (e.playable ? " playable" : " unplayable");
  }
  RecordingMetadata metadata() {
    // Both results are dereferenced unchecked: metadata.json must exist and decode when this is
    // called.
    return *decode_recording_metadata(*platform().files.read_file(file("metadata.json")));
  }
};

TEST_F(RecordingFinishTest, APartialFileThatAgreesWithItsCheckpointIsSealedAtItsFrames) {
  struct Case {
    const char* name;
    std::uint64_t header_frames;
    std::uint64_t held_frames;
  };
  // The checkpoint stays at 8'000 frames throughout. The rows hold 8'000 declared and 11'000 held,
  // 16'000 of both, and 12'000 of both, so neither count ever falls below the checkpoint.
  const Case cases[] = {
      {"killed after the checkpoint, later audio written", kCheckpointFrames, kCheckpointFrames + 3'000},
      {"killed after the next header, before its metadata", 2 * kCheckpointFrames, 2 * kCheckpointFrames},
      {"killed between sealing the file and its rename", kCheckpointFrames + 4'000, kCheckpointFrames + 4'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)platform().files.delete_file(file("source.wav"));
    plant("source.wav.partial", c.header_frames, c.held_frames);
    // The listing shows the metadata's 8'000 frames even where the sound file's header declares
    // 12'000 or 16'000.
    EXPECT_EQ(listed(), "partial_or_recording 8000 unplayable");
    ASSERT_TRUE(finish()) << finish().error().message;
    EXPECT_FALSE(testing::host_file_exists(file("source.wav.partial")));
    EXPECT_EQ(listed(), "incomplete 8000 playable");
    const RecordingMetadata m = metadata();
    EXPECT_EQ(m.stop_reason, StopReason::recovered_checkpoint);
    EXPECT_FALSE(m.integrity_complete);
    auto head = read_recording_wav_head(platform().files, file("source.wav"));
    ASSERT_TRUE(head);
    // 8'000 frames of 8 bytes are 64'000, also for the rows whose partial header declared more.
    EXPECT_EQ(head->fields.data_bytes, kCheckpointFrames * 8) << "the header declares the checkpoint's frames";
    ASSERT_TRUE(finish());
    EXPECT_EQ(listed(), "incomplete 8000 playable") << "a second start changes nothing";
  }
}

TEST_F(RecordingFinishTest, APartialFileThatDisagreesOrIsStillWrittenStaysAsItIs) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // The handle is kept outside the lambda because it has to stay open while the loop body runs the
  // finish and compares the files.
  platform::FileHandle writer{};
  // Every row breaks one condition of an otherwise matching pair: 7'999 frames held, 7'992
  // declared, 16 kHz against 8 kHz, or zero frames. The last row agrees completely and differs
  // only by its open writer; it must stay last, since the lines after the loop rely on its file.
  const Case cases[] = {
      {"shorter than its checkpoint", [&] { plant("source.wav.partial", kCheckpointFrames, kCheckpointFrames - 1); }},
      {"header behind its checkpoint", [&] { plant("source.wav.partial", kCheckpointFrames - 8, kCheckpointFrames); }},
      {"another sample rate", [&] { plant("source.wav.partial", kCheckpointFrames, kCheckpointFrames, kCheckpointFrames, 16'000); }},
      {"no checkpoint yet", [&] { plant("source.wav.partial", 0, 0, 0); }},
      {"a recording under way writes it",
       [&] {
         plant("source.wav.partial", kCheckpointFrames, kCheckpointFrames);
         // As the recording writer holds its file: for writing, shared with all.
         auto opened = platform().files.open_file(file("source.wav.partial"), {.write = true},
                                                  {.read = true, .write = true, .remove = true},
                                                  platform::Disposition::open_existing);
         // An ASSERT in a lambda leaves just the lambda, so after a failure here the loop body
         // would still run.
         ASSERT_TRUE(opened);
         writer = *opened;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Content is compared rather than mere existence, so a finish that changed a header or the
    // metadata and then gave up would be noticed.
    const std::string before = *platform().files.read_file(file("source.wav.partial"));
    const std::string metadata_before = *platform().files.read_file(file("metadata.json"));
    ASSERT_TRUE(finish()) << finish().error().message;
    EXPECT_FALSE(testing::host_file_exists(file("source.wav")));
    EXPECT_EQ(*platform().files.read_file(file("source.wav.partial")), before);
    EXPECT_EQ(*platform().files.read_file(file("metadata.json")), metadata_before);
  }
  ASSERT_TRUE(platform().files.close(writer));
  // The same files that were left alone a moment ago are now sealed, which shows that the open
  // handle was what held the finish back.
  ASSERT_TRUE(finish());
  EXPECT_EQ(listed(), "incomplete 8000 playable") << "once the writer is gone";
}

}  // namespace
}  // namespace kova::audio
