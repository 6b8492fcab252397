// A recording on the simulated disk: the start's checks and what they leave, blocks
// refused before any byte is written, a consistent partial file after every second,
// and the seal read back through a second WAV reader.
#include "recording/recording.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace {

using testing::shown;

// Every out-of-range start gets this one message, so it doesn't tell which field was wrong.
constexpr const char* kInvalid = "invalid_recording: 录音格式、范围或时长无效";

// Copies the samples bit for bit, 4 bytes each, so NaN payloads, negative zero and subnormals
// reach the writer unchanged.
std::string bytes_of(const std::vector<float>& samples) {
  std::string out(samples.size() * 4, '\0');
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

// `frames` stereo frames of a ramp starting at `from`.
std::vector<float> ramp(std::size_t frames, std::size_t from = 0) {
  // Samples are interleaved, two per frame, and run from -0.5 up to 0.499 before repeating after
  // 500 frames. Left and right differ by one step, so swapped channels would show. Passing the
  // frames already written as `from` continues the ramp: from 16,384 the first sample is number
  // 32,768, which gives 0.768 - 0.5 = 0.268.
  std::vector<float> out(frames * 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>((from * 2 + i) % 1000) / 1000.0f - 0.5f;
  return out;
}

// Gives each test a disk with room to spare and short ways to start a recording and to look at its
// files as they stand on that disk, apart from what the recording object in memory says.
class RecordingFilesTest : public testing::AudioSimTest {
 protected:
  void SetUp() override {
    AudioSimTest::SetUp();
    volume("D", 4'000'000'000);
    make_folders("D:\\Rec");
  }
  RecordingServices services() { return {platform().files, platform().random, platform().clock, platform().processes}; }
  // The defaults describe a synthetic signal, the one scope used here that needs no endpoint id,
  // so most tests give just rate and seconds.
  EngineResult<RecordingFiles> begin(std::uint32_t rate, std::uint32_t seconds,
                                     std::string scope = "synthetic_test_signal",
                                     std::optional<std::string> endpoint = std::nullopt) {
    return begin_recording_files(
        services(), {"D:\\Rec", rate, std::move(scope), std::move(endpoint), 22631, seconds});
  }
  // The file's bytes as the machine's disk holds them now.
  std::string disk(const std::string& machine_path) {
    // A failed read yields an empty string, so this can't tell a missing file from an empty one;
    // ask for the file's metadata when that matters.
    return platform().files.read_file(machine_path).value_or("");
  }
  // The recordings folder is made by the start itself and not by the fixture, so its presence
  // shows that a start got past its checks.
  bool anything_created() { return platform().files.metadata("D:\\Rec\\recordings").has_value(); }
  // The header fields of the partial file as the disk holds them now.
  std::optional<WavHeaderFields> partial_header(const RecordingFiles& files) {
    return parse_wav_header(disk(files.partial_path));
  }
  // A document that can't be decoded fails the test but still returns an empty value, so the
  // caller's comparisons can run without touching a missing one.
  RecordingMetadata metadata_on_disk(const std::string& path) {
    auto m = decode_recording_metadata(disk(path));
    EXPECT_TRUE(m) << path << ": " << (m ? "" : shown(m.error()));
    return m ? *m : RecordingMetadata{};
  }
  // What libsndfile reads from the file at the machine path.
  std::vector<float> read_through_libsndfile(const std::string& machine_path, SF_INFO& info) {
    // A host copy of the machine's file, for a reader that knows only host paths.
    const std::string host = root_ + "/read-back.wav";
    testing::write_host_file(host, disk(machine_path));
    // libsndfile wants the format field zeroed before a file is opened for reading, so the caller
    // may pass an uninitialised struct.
    info = {};
    SNDFILE* file = sf_open(host.c_str(), SFM_READ, &info);
    // With no handle to ask, sf_strerror(nullptr) gives the reason the last open failed.
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (!file) return {};
    std::vector<float> out(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(file, out.data(), info.frames), info.frames);
    sf_close(file);
    return out;
  }
};

TEST_F(RecordingFilesTest, AStartOutOfBoundsIsRefusedBeforeAnythingIsCreated) {
  struct Case {
    std::uint32_t rate, seconds;
    std::string scope;
    std::optional<std::string> endpoint;
  } refused[] = {
      {7'999, 1, "synthetic_test_signal", {}},
      {192'001, 1, "synthetic_test_signal", {}},
      {48'000, 0, "synthetic_test_signal", {}},
      {48'000, 1'801, "synthetic_test_signal", {}},
      {48'000, 1, "endpoint_mix", std::string()},
      {48'000, 1, "endpoint_mix", {}},
      {48'000, 1, "Process_Loopback", {}},
      {48'000, 1, "synthetic", {}},
      // Above 2 GiB of file: every later copy, delete and decode caps files there.
      {192'000, 1'800, "synthetic_test_signal", {}},
      {192'000, 1'399, "synthetic_test_signal", {}},
  };
  // The rows sit just outside the limits: rates 8,000 to 192,000, seconds 1 to 1,800. An endpoint
  // mix needs an endpoint id that isn't empty, and scope names must match exactly, including
  // letter case.
  for (const auto& c : refused) {
    auto files = begin(c.rate, c.seconds, c.scope, c.endpoint);
    ASSERT_FALSE(files) << c.rate << " " << c.seconds << " " << c.scope;
    EXPECT_EQ(shown(files.error()), kInvalid);
  }
  // This has to come before the accepted starts below, which do create the folder.
  EXPECT_FALSE(anything_created());
  // The same limits from the inside. At 192,000 Hz a second takes 1,536,000 bytes, so 1,398
  // seconds make 2,147,328,000, just under 2 GiB (2,147,483,648), while the 1,399 refused above
  // make 2,148,864,000.
  for (auto [rate, seconds] :
       {std::pair{8'000u, 1u}, {192'000u, 1u}, {192'000u, 1'398u}, {8'000u, 1'800u}})
    EXPECT_TRUE(begin(rate, seconds)) << rate << " Hz for " << seconds << " s";
  EXPECT_TRUE(begin(48'000, 1, "endpoint_mix", "{0.0.0.00000000}.{a1}"));
}

TEST_F(RecordingFilesTest, TheStartNeedsTheWholeAudioPlusTheReserveAndAClockAfter1970) {
  // 1,800 seconds at 48,000 Hz and 8 bytes per frame take 691,200,000 bytes, and the reserve is
  // 100 MiB, 104,857,600 bytes. Together they make 796,057,600, so this volume is one byte short
  // and the next one fits exactly.
  volume("D", 796'057'599);
  auto short_of_one = begin(48'000, 1'800);
  ASSERT_FALSE(short_of_one);
  EXPECT_EQ(short_of_one.error().code, "disk_space_low");
  volume("D", 796'057'600);
  ASSERT_TRUE(begin(48'000, 1'800));
  platform::FileSystem& fs = platform().files;
  (void)fs.remove_directory("D:\\Rec\\recordings");

  // FILETIME counts steps of 100 nanoseconds, so this sets the clock one second before 1970.
  clock_.set_wall_filetime(platform::kFiletimeUnixEpoch - 10'000'000);
  // A separate root keeps the folders of the successful start out of the last check, which shows
  // that the clock is read before any folder is made.
  make_folders("D:\\Early");
  auto early =
      begin_recording_files(services(), {"D:\\Early", 8'000, "synthetic_test_signal", {}, {}, 1});
  ASSERT_FALSE(early);
  EXPECT_EQ(shown(early.error()), "clock_error: second time provided was later than self");
  EXPECT_FALSE(fs.metadata("D:\\Early\\recordings"));
}

TEST_F(RecordingFilesTest, TheFolderIsNamedByTheUtcDayAndTheIdAndHoldsTheStartDocument) {
  // 1 day, 23:59:59.5 after 1970 and half a second later: two day folders.
  clock_.set_wall_filetime(platform::kFiletimeUnixEpoch + (2 * 86'400 - 1) * 10'000'000ull +
                           5'000'000);
  // The day number is the count of whole days since 1970, so half a second before the second
  // midnight still belongs to day 1.
  auto first = begin(48'000, 10, "endpoint_mix", "{0.0.0.00000000}.{a1}");
  clock_.set_wall_filetime(platform::kFiletimeUnixEpoch + 2 * 86'400 * 10'000'000ull);
  auto second = begin(48'000, 10);
  ASSERT_TRUE(first && second);
  const std::string id = uuid_text(first->metadata.id);
  EXPECT_EQ(first->metadata_path,
            "D:\\Rec\\recordings\\manual\\utc-day-1\\" + id + "\\metadata.json");
  EXPECT_NE(second->metadata_path.find("\\utc-day-2\\"), std::string::npos);
  const RecordingMetadata start = metadata_on_disk(first->metadata_path);
  // The start document must already be on disk and equal to the one in memory, or a crash before
  // the first checkpoint would leave audio that nothing describes.
  EXPECT_EQ(start, first->metadata);
  // The start was at 172,799.5 seconds, and the half second is cut off and not rounded:
  // 172,799,000 ms.
  EXPECT_EQ(start.started_unix_ms, (2 * 86'400 - 1) * 1'000ull) << "whole seconds only";
  EXPECT_EQ(start.os_build, 22631u);
  EXPECT_FALSE(start.stop_reason);
  EXPECT_TRUE(check_recording_metadata(start));
  // The header waits in the write buffer until the first checkpoint.
  EXPECT_EQ(disk(first->partial_path), "");
}

TEST_F(RecordingFilesTest,
       AProcessRecordingCarriesItsTargetAndAnUnsealedOneIsLeftAsAValidPartialFile) {
  auto files = begin_process_recording_files(services(), "D:\\Rec", 48'000,
                                             {"C:\\Games\\game.exe", 133'000'000'000'000'000, 4242},
                                             22631, 5);
  ASSERT_TRUE(files) << shown(files.error());
  const RecordingMetadata on_disk = metadata_on_disk(files->metadata_path);
  EXPECT_EQ(on_disk.capture_scope, "process_loopback");
  EXPECT_EQ(on_disk.process_id, 4242u);
  EXPECT_EQ(on_disk.process_image_path, "C:\\Games\\game.exe");
  EXPECT_TRUE(check_recording_metadata(on_disk));
  // 100 frames are far less than a second, so no checkpoint has run and the audio is still in the
  // write buffer when the recording is dropped.
  ASSERT_TRUE(write_recording_block(*files, bytes_of(ramp(100))));
  // The path is copied first because the move below takes the object's strings with it.
  const std::string partial = files->partial_path;
  // Dropped without a seal (a later start step failed): sizes and buffer reach the file.
  { RecordingFiles dropped = std::move(*files); }
  const auto header = parse_wav_header(disk(partial));
  ASSERT_TRUE(header);
  // 100 frames of 8 bytes: the header was corrected on the way out, though no seal ran.
  EXPECT_EQ(header->data_bytes, 800u);
  EXPECT_EQ(disk(partial).size(), 68u + 800);
}

TEST_F(RecordingFilesTest, BlocksOutsideTheDurationOrHoldingNonFiniteSamplesWriteNothing) {
  // 2 seconds at 8,000 Hz allow exactly 16,000 frames.
  auto files = begin(8'000, 2);
  ASSERT_TRUE(files);
  // An empty block is a success that changes nothing, not an error.
  EXPECT_TRUE(write_recording_block(*files, {}));
  // 12 bytes are one and a half frames.
  EXPECT_EQ(shown(write_recording_block(*files, std::string(12, '\0')).error()),
            "unaligned_packet: 双声道 float32 包不完整");
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    auto block = ramp(4);
    // The bad sample sits in the third of four frames. The whole block has to be scanned before
    // any of it is written, or the two good frames ahead of it would already be counted.
    block[5] = bad;
    EXPECT_EQ(shown(write_recording_block(*files, bytes_of(block)).error()),
              "invalid_samples: 录音含 NaN/Inf，不将其标为有效媒体");
  }
  EXPECT_EQ(files->metadata.frames, 0u);
  const std::vector<float> odd = {-0.0f, std::numeric_limits<float>::denorm_min(), -1e-40f, 0.0f};
  ASSERT_TRUE(write_recording_block(*files, bytes_of(odd)));
  // These frames and the two before them fill the allowance to the last frame, so the single frame
  // that follows must be refused whole.
  ASSERT_TRUE(write_recording_block(*files, bytes_of(ramp(15'998))));
  EXPECT_EQ(shown(write_recording_block(*files, bytes_of(ramp(1))).error()),
            "duration_limit: 录音已达到授权时长，不写超限数据");
  EXPECT_EQ(files->metadata.frames, 16'000u);
  // The refusals above left the recording usable: it still seals.
  auto sealed = finalize_recording(std::move(*files), StopReason::time_limit, std::nullopt);
  ASSERT_TRUE(sealed) << shown(sealed.error());
  SF_INFO info;
  const auto back = read_through_libsndfile(sealed->source_path, info);
  ASSERT_EQ(info.frames, 16'000);
  // The bytes are compared because -0.0f == 0.0f holds for floats, which would hide a lost sign.
  EXPECT_EQ(std::memcmp(back.data(), odd.data(), 16), 0)
      << "-0 and subnormals are kept bit for bit";
}

TEST_F(RecordingFilesTest, EverySecondOfAudioLeavesAValidPartialFileThatTheMetadataDescribes) {
  auto files = begin(48'000, 60);
  ASSERT_TRUE(files);
  std::vector<int> checkpoints;
  for (int block = 1; block <= 10; ++block) {
    ASSERT_TRUE(write_recording_block(*files, bytes_of(ramp(16'384, (block - 1) * 16'384))));
    const auto header = partial_header(*files);
    const RecordingMetadata on_disk = metadata_on_disk(files->metadata_path);
    // The frame count in memory grows with each block, while the header on disk is corrected only
    // at a checkpoint. The two agree just after one, which is how this loop detects it.
    if (header && header->data_bytes == files->metadata.frames * 8) {
      checkpoints.push_back(block);
      EXPECT_EQ(on_disk.frames, files->metadata.frames);
      EXPECT_FALSE(on_disk.integrity_complete);
      EXPECT_FALSE(on_disk.stop_reason);
      EXPECT_GE(disk(files->partial_path).size(), 68 + header->data_bytes);
    }
  }
  // 16,384 frames per block pass 48,000 at block 3, 96,000 at block 6 and 144,000 at block 9.
  EXPECT_EQ(checkpoints, (std::vector<int>{3, 6, 9}));
  // Block 10 has been written but not checkpointed, so the document still describes nine blocks.
  EXPECT_EQ(metadata_on_disk(files->metadata_path).frames, 147'456u);
}

TEST_F(RecordingFilesTest, ASealedRecordingReadsBackThroughLibsndfileAsTheSamplesPushed) {
  // Seven blocks of 20,000 frames last about 3.2 seconds, within the 5 allowed, so the user's stop
  // ends this recording and not the limit.
  auto files = begin(44'100, 5, "endpoint_mix", "{0.0.0.00000000}.{a1}");
  ASSERT_TRUE(files);
  std::vector<float> pushed;
  for (int block = 0; block < 7; ++block) {
    const auto samples = ramp(20'000, block * 20'000);
    pushed.insert(pushed.end(), samples.begin(), samples.end());
    ASSERT_TRUE(write_recording_block(*files, bytes_of(samples)));
  }
  const std::string partial = files->partial_path;
  auto sealed = finalize_recording(std::move(*files), StopReason::user_stop, std::nullopt);
  ASSERT_TRUE(sealed) << shown(sealed.error());
  EXPECT_EQ(sealed->state, RecordingState::finalized);
  EXPECT_TRUE(sealed->metadata.integrity_complete);
  EXPECT_EQ(sealed->metadata.stop_reason, StopReason::user_stop);
  // After the seal the audio exists only under its final name; the partial name is gone.
  EXPECT_FALSE(platform().files.metadata(partial));
  SF_INFO info;
  const auto back = read_through_libsndfile(sealed->source_path, info);
  EXPECT_EQ(info.samplerate, 44'100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
  EXPECT_EQ(back, pushed);
  const auto reply = sealed_recording_value(*sealed);
  // The reply is compared as text to pin that the metadata comes first in it.
  EXPECT_EQ(json::write_compact(reply).substr(0, 13), "{\"metadata\":{");
  EXPECT_EQ(*reply.find("state")->as_string(), "finalized");
}

TEST_F(RecordingFilesTest, ARecordingWithoutAudioOrStoppedBadlyIsSealedIncomplete) {
  struct Case {
    StopReason reason;
    std::uint64_t frames;
    std::uint64_t timestamp_errors;
    std::optional<std::string> error;
  } cases[] = {
      {StopReason::user_stop, 0, 0, {}},
      {StopReason::no_rendering, 800, 0, {}},
      {StopReason::time_limit, 800, 1, {}},
      {StopReason::user_stop, 800, 0, "device_error: gone"},
  };
  // Each row has one reason to be incomplete: no audio, a stop for lack of rendering, a timestamp
  // error, or an error text. The seal itself succeeds in all four, and the error is passed on
  // unchanged, or stays absent.
  for (const auto& c : cases) {
    auto files = begin(8'000, 1);
    ASSERT_TRUE(files);
    if (c.frames) {
      ASSERT_TRUE(write_recording_block(*files, bytes_of(ramp(c.frames))));
    }
    files->metadata.timestamp_errors = c.timestamp_errors;
    auto sealed = finalize_recording(std::move(*files), c.reason, c.error);
    ASSERT_TRUE(sealed) << shown(sealed.error());
    EXPECT_EQ(sealed->state, RecordingState::incomplete);
    EXPECT_EQ(sealed->metadata.error, c.error);
  }
}

TEST_F(RecordingFilesTest, AnExistingSourceFileIsNeverReplacedAndAClosedRecordingRefusesWork) {
  auto files = begin(8'000, 3);
  ASSERT_TRUE(files);
  // 8,000 frames are exactly one second, so a checkpoint has just put the header and the document
  // on disk.
  ASSERT_TRUE(write_recording_block(*files, bytes_of(ramp(8'000))));
  const std::string checkpoint = disk(files->metadata_path);
  const std::string partial = files->partial_path, source = files->source_path,
                    metadata = files->metadata_path;
  // The foreign file appears between the start and the seal, so only a check made by the seal can
  // notice it.
  ASSERT_TRUE(platform().files.write_whole(source, std::string("not ours")));
  auto sealed = finalize_recording(std::move(*files), StopReason::user_stop, std::nullopt);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(shown(sealed.error()), "external_change: 目标 source.wav 已存在，不覆盖外部文件");
  EXPECT_EQ(disk(source), "not ours");
  // The refused seal must not cost any audio: the partial file stays whole, with 8,000 frames of 8
  // bytes.
  EXPECT_EQ(parse_wav_header(disk(partial))->data_bytes, 64'000u);
  EXPECT_EQ(disk(partial).size(), 68u + 64'000);
  EXPECT_EQ(disk(metadata), checkpoint) << "the last checkpoint's document stays";
}

TEST_F(RecordingFilesTest, AFullDiskAtTheLastFlushSealsWhatReachedTheDiskAsAWriteError) {
  auto files = begin(8'000, 5);
  ASSERT_TRUE(files);
  ASSERT_TRUE(write_recording_block(*files, bytes_of(ramp(8'000))));  // checkpoint: on disk
  ASSERT_TRUE(write_recording_block(*files, bytes_of(ramp(100))));    // still buffered
  // Set after both blocks, so the failure hits the flush of the 100 buffered frames during the
  // seal and not an earlier write.
  faults().fail_next("WriteFile", platform::win32::kDiskFull);
  auto sealed = finalize_recording(std::move(*files), StopReason::user_stop, std::nullopt);
  ASSERT_TRUE(sealed) << shown(sealed.error());
  EXPECT_EQ(sealed->state, RecordingState::incomplete);
  // The count falls back from 8,100 to the frames that reached the disk, and the write error
  // replaces the stop reason passed in. Otherwise the metadata would promise audio that the file
  // lacks.
  EXPECT_EQ(sealed->metadata.frames, 8'000u);
  EXPECT_EQ(sealed->metadata.stop_reason, StopReason::write_error);
  ASSERT_TRUE(sealed->metadata.error);
  EXPECT_EQ(sealed->metadata.error->rfind("wav_write_error: ", 0), 0u) << *sealed->metadata.error;
  SF_INFO info;
  // 8,000 stereo frames are 16,000 samples, so the header agrees with the corrected count.
  EXPECT_EQ(read_through_libsndfile(sealed->source_path, info).size(), 16'000u);
}

}  // namespace
}  // namespace kova::audio
