// The buffer pool between capture and the "audio-wav-writer" thread: its fixed
// sizes, packets stored whole without allocating, what reaches the sealed file, and
// how a failed write or a vanished capture side still ends in a sealed recording.
#include "recording/recording_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "unit/audio/audio_sim_test.h"
#include "unit/audio/counted_allocations.h"

namespace kova::audio {
namespace {

using testing::shown;

// Gives the raw bytes of interleaved stereo float32 with every sample equal. A frame is two
// samples of four bytes, so 500 frames make 4,000 bytes, and the result can be compared directly
// with the audio part of a file.
std::string frames_of(std::size_t frames, float value) {
  std::vector<float> samples(frames * 2, value);
  std::string out(samples.size() * 4, '\0');
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

// The rows fit this arithmetic: the block is the larger of the request and a tenth of a second,
// and the count is three seconds in blocks, rounded up, plus two. At 8,000 a request of 1 becomes
// 800, and 24,000 / 800 + 2 = 32. At 48,000 the block stays 16,384, and 144,000 / 16,384 rounds up
// to 9, giving 11.
TEST(RecordingPoolSize, BlocksCoverATenthOfASecondAndThreeSecondsWaitInThePool) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t requested, block, count, total;
  } cases[] = {
      {48'000, 16'384, 16'384, 11, 180'224},
      {8'000, 1, 800, 32, 25'600},
      {192'000, 192'000, 192'000, 5, 960'000},
      {44'100, 100'000, 100'000, 4, 400'000},
  };
  for (const auto& c : cases) {
    auto size = recording_pool_size(c.rate, c.requested);
    ASSERT_TRUE(size) << c.rate;
    EXPECT_EQ(size->block_frames, c.block) << c.rate;
    EXPECT_EQ(size->buffer_count, c.count) << c.rate;
    EXPECT_EQ(size->total_frames(), c.total) << c.rate;
  }
  // Each pair steps just outside one bound: rates run from 8,000 to 192,000 and a block from 1 to
  // 192,000 frames. Naming std::pair in the first element fixes the list's type, which lets the
  // others be plain braces.
  for (auto [rate, block] :
       {std::pair{7'999u, 1ull}, {192'001u, 1ull}, {48'000u, 0ull}, {48'000u, 192'001ull}})
    EXPECT_EQ(shown(recording_pool_size(rate, block).error()),
              "buffer_limit: 录音缓冲参数超出固定边界");
}

class RecordingQueueTest : public testing::AudioSimTest {
 protected:
  // The folder lies on volume D, so the volume is set up before it.
  void SetUp() override {
    AudioSimTest::SetUp();
    volume("D", 4'000'000'000);
    make_folders("D:\\Rec");
  }
  // Opens a recording with the synthetic scope, so no playback device takes part. The caller owns
  // the files and has to move them on.
  RecordingFiles begin(std::uint32_t rate, std::uint32_t seconds) {
    auto files = begin_recording_files({platform().files, platform().random, platform().clock, platform().processes},
                                       {"D:\\Rec", rate, "synthetic_test_signal", {}, {}, seconds});
    EXPECT_TRUE(files);
    return std::move(*files);
  }
  // The queue takes over the files; a test gets the sealed recording back by moving the queue into
  // finish_recording_queue.
  RecordingQueue start(RecordingFiles files, std::uint64_t block) {
    auto queue =
        start_recording_queue(platform().threads, platform().waits, std::move(files), block);
    EXPECT_TRUE(queue);
    return std::move(*queue);
  }
  // An unreadable file reads as empty, which then fails the caller's size or decoding check.
  std::string disk(const std::string& path) {
    return platform().files.read_file(path).value_or("");
  }
};

TEST_F(RecordingQueueTest, PacketsAreStoredWholeWithTheirFlagsAndPositionsAndSealedInOrder) {
  RecordingQueue queue = start(begin(8'000, 2), 1);  // blocks of 800 frames
  // An empty packet is accepted but leaves no trace: its discontinuity is missing from the count
  // of 1 below, and the first position comes from the next stored packet.
  EXPECT_TRUE(push_recording_packet(queue, {}, {.discontinuity = true}));
  // Twelve bytes are one and a half frames of eight bytes.
  EXPECT_EQ(shown(push_recording_packet(queue, std::string(12, '\0'), {}).error()),
            "unaligned_packet: 录音包不是完整双声道帧");
  // At 801 frames the packet is one over the block, and it is refused whole instead of being split
  // over two buffers.
  EXPECT_EQ(shown(push_recording_packet(queue, frames_of(801, 0.1f), {}).error()),
            "buffer_limit: 录音包超过固定块长度");
  // 500 frames, then 500 that do not fit beside them: the first buffer goes partly
  // filled. Then a silent packet whose bytes are not zero, and a whole buffer.
  ASSERT_TRUE(push_recording_packet(queue, frames_of(500, 0.25f), {10, 1'000}));
  // The braces hold device index, timestamp, silent flag and discontinuity flag, in that order.
  // This is the one discontinuity that counts.
  ASSERT_TRUE(push_recording_packet(queue, frames_of(500, 0.5f), {510, 1'500, false, true}));
  // These 300 frames bring the second buffer to exactly 800, so the next packet needs a third.
  ASSERT_TRUE(push_recording_packet(queue, frames_of(300, 0.75f), {1'010, 2'000, true}));
  ASSERT_TRUE(push_recording_packet(queue, frames_of(800, -0.5f), {1'310, 2'300}));
  auto sealed = finish_recording_queue(std::move(queue), StopReason::user_stop, std::nullopt);
  ASSERT_TRUE(sealed) << shown(sealed.error());
  const RecordingMetadata& m = sealed->metadata;
  EXPECT_EQ(sealed->state, RecordingState::finalized);
  EXPECT_EQ(m.frames, 2'100u);
  EXPECT_EQ(m.silent_packets, 1u);
  EXPECT_EQ(m.discontinuities, 1u);
  EXPECT_EQ(m.first_device_index, 10u);
  EXPECT_EQ(m.first_timestamp_hns, 1'000u);
  // The last position is where the last packet begins, 1,310, and not where its 800 frames end.
  EXPECT_EQ(m.last_device_index, 1'310u);
  EXPECT_EQ(m.last_timestamp_hns, 2'300u);
  EXPECT_EQ(m.queue_capacity_frames, 25'600u);
  // The peak depends on how quickly the writer thread drains the queue, so it is bounded by one
  // full block and by everything pushed.
  EXPECT_GE(m.queue_peak_frames, 800u);
  EXPECT_LE(m.queue_peak_frames, 2'100u);
  const std::string wav = disk(sealed->source_path);
  // The audio follows 68 header bytes at eight bytes a frame, so frame n starts at 68 + 8n. The
  // second packet starts at frame 500 and not at 800: the unused rest of the first buffer is not
  // written.
  ASSERT_EQ(wav.size(), 68u + 2'100 * 8);
  EXPECT_EQ(wav.substr(68, 500 * 8), frames_of(500, 0.25f));
  EXPECT_EQ(wav.substr(68 + 500 * 8, 500 * 8), frames_of(500, 0.5f));
  EXPECT_EQ(wav.substr(68 + 1'000 * 8, 300 * 8), std::string(300 * 8, '\0'))
      << "silent packets are zeros";
  EXPECT_EQ(wav.substr(68 + 1'300 * 8), frames_of(800, -0.5f));
}

TEST_F(RecordingQueueTest, PushingCopiesAndCountsOnlyWithoutTakingMemory) {
  RecordingQueue queue = start(begin(48'000, 10), 4'800);
  // Built before counting starts, because making the packet allocates.
  const std::string packet = frames_of(480, 0.1f);
  testing::count_allocations_on_this_thread(true);
  // Results are gathered in a flag so that no assertion runs while allocations are counted. The
  // push stands on the left of the &&, so an earlier failure cannot skip a later push.
  bool all_stored = true;
  for (int i = 0; i < 40; ++i)
    all_stored = push_recording_packet(queue, packet, {static_cast<std::uint64_t>(i) * 480, 0})
                     .has_value() &&
                 all_stored;
  // The count belongs to this thread, so allocations on the writer thread do not enter it.
  testing::count_allocations_on_this_thread(false);
  EXPECT_TRUE(all_stored);
  EXPECT_EQ(testing::allocations_counted_on_this_thread(), 0u);
  auto sealed = finish_recording_queue(std::move(queue), StopReason::user_stop, std::nullopt);
  ASSERT_TRUE(sealed) << shown(sealed.error());
  EXPECT_EQ(sealed->metadata.frames, 40u * 480);
}

TEST_F(RecordingQueueTest, AStopWithoutAudioSealsWithItsReasonAndNoPositions) {
  RecordingQueue queue = start(begin(8'000, 1), 1);
  // No packet was pushed, so the positions stay absent instead of reading as zero, and the given
  // reason and text reach the metadata unchanged.
  auto sealed =
      finish_recording_queue(std::move(queue), StopReason::no_rendering, "no audio arrived");
  ASSERT_TRUE(sealed) << shown(sealed.error());
  EXPECT_EQ(sealed->state, RecordingState::incomplete);
  EXPECT_EQ(sealed->metadata.stop_reason, StopReason::no_rendering);
  EXPECT_EQ(sealed->metadata.error, "no audio arrived");
  EXPECT_FALSE(sealed->metadata.first_device_index);
  EXPECT_FALSE(sealed->metadata.last_timestamp_hns);
  EXPECT_EQ(sealed->metadata.queue_peak_frames, 0u);
}

TEST_F(RecordingQueueTest, AFailedFirstBlockSealsAsAWriteErrorAndTheCaptureSideHearsWriterFailed) {
  RecordingFiles files = begin(8'000, 5);
  // The paths are copied before the files move into the queue, since a failed finish returns no
  // recording to read them from.
  const std::string metadata_path = files.metadata_path, source_path = files.source_path;
  RecordingQueue queue = start(std::move(files), 8'000);
  // The block completes a second: its free-space check finds the disk gone.
  faults().fail_next("GetDiskFreeSpaceExW", platform::win32::kNotReady);
  // The push succeeds because it only hands the block over; the failure happens on the writer's
  // side and comes out of finish_recording_queue.
  ASSERT_TRUE(push_recording_packet(queue, frames_of(8'000, 0.2f), {}));
  auto sealed = finish_recording_queue(std::move(queue), StopReason::user_stop, std::nullopt);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().code, "writer_failed");
  EXPECT_EQ(sealed.error().message, "disk_unavailable: 设备未就绪。");
  auto on_disk = decode_recording_metadata(disk(metadata_path));
  ASSERT_TRUE(on_disk);
  // The write error replaces the user_stop that was passed to the finish.
  EXPECT_EQ(on_disk->stop_reason, StopReason::write_error);
  EXPECT_EQ(on_disk->error, "disk_unavailable: 设备未就绪。");
  // The block whose write failed is not counted, which agrees with a file of header bytes alone.
  EXPECT_EQ(on_disk->frames, 0u);
  EXPECT_EQ(disk(source_path).size(), 68u) << "sealed, holding no counted frames";
}

TEST_F(RecordingQueueTest,
       AWriterWhoseCaptureSideVanishedWritesWhatWasQueuedAndSealsAsADeviceError) {
  RecordingFiles files = begin(8'000, 2);
  // The channels are wired by hand and the writer is called directly, so this test plays the
  // capture side. Four slots hold both buffers before anything receives them.
  auto [filled_tx, filled_rx] =
      make_bounded_channel<RecordingBuffer>(platform().waits, 4, "filled");
  auto [free_tx, free_rx] = make_bounded_channel<RecordingBuffer>(platform().waits, 4, "free");
  auto [stop_tx, stop_rx] = make_bounded_channel<WriterStop>(platform().waits, 1, "stop");
  // Each buffer holds 800 frames and `i` discontinuities, 0 + 1 = 1 in total. The second runs from
  // device index 800 to 1,500, which is the last index expected below.
  for (std::uint64_t i = 0; i < 2; ++i) {
    RecordingBuffer buffer{
        std::vector<char>(8 * 800, '\0'), 800, 0, i, 0, {i * 800, i}, {i * 800 + 700, i}};
    ASSERT_EQ(filled_tx.try_send(buffer), SendStatus::sent);
  }
  // Buffers already sent can still be received after the close. The stop channel closes without a
  // message, which the writer turns into device_error, and with the free side closed it has to go
  // on without returning buffers.
  filled_tx.close();
  stop_tx.close();
  free_rx.close();
  auto stats = std::make_shared<QueueStats>();
  // Stands in for the count that pushing would have kept, 2 * 800; the writer has to bring it back
  // to zero.
  stats->queued_frames = 1'600;
  auto sealed = wav_writer_thread(std::move(files), std::move(filled_rx), std::move(free_tx),
                                  std::move(stop_rx), stats);
  ASSERT_TRUE(sealed) << shown(sealed.error());
  EXPECT_EQ(sealed->metadata.frames, 1'600u);
  EXPECT_EQ(sealed->metadata.stop_reason, StopReason::device_error);
  EXPECT_EQ(sealed->metadata.error, "捕获控制通道关闭");
  EXPECT_EQ(sealed->metadata.discontinuities, 1u);
  EXPECT_EQ(sealed->metadata.first_device_index, 0u);
  EXPECT_EQ(sealed->metadata.last_device_index, 1'500u);
  EXPECT_EQ(stats->queued_frames, 0u);
}

}  // namespace
}  // namespace kova::audio
