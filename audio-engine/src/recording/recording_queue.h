#pragma once
// A fixed pool of preallocated buffers between a recording's capture thread and its
// "audio-wav-writer" thread. The capture side copies each packet into the current
// buffer and hands full buffers over without ever allocating or waiting; the writer
// writes them in order, gives them back and seals the recording when told to stop,
// when its data channel closes, or at once when a write fails.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/bounded_channel.h"
#include "engine/named_thread.h"
#include "recording/recording.h"

namespace kova::audio {

struct PacketInfo {
  std::uint64_t device_position = 0;
  std::uint64_t qpc_position = 0;
  bool silent = false;
  bool discontinuity = false;
  bool timestamp_error = false;
};

// A device position and its performance-counter position (100-ns units).
struct PacketPosition {
  std::uint64_t device_position = 0;
  std::uint64_t qpc_position = 0;
};

struct RecordingBuffer {
  std::vector<char> data;
  std::uint64_t frames = 0;
  std::uint64_t silent_packets = 0;
  std::uint64_t discontinuities = 0;
  std::uint64_t timestamp_errors = 0;
  PacketPosition first;
  PacketPosition last;
};

struct QueueStats {
  std::atomic<std::uint64_t> queued_frames{0};
  std::atomic<std::uint64_t> peak_queued_frames{0};
};

struct WriterStop {
  StopReason reason = StopReason::user_stop;
  std::optional<std::string> detail;
};

// The pool's shape for a sample rate and a requested block length.
struct PoolSize {
  std::uint64_t block_frames = 0;
  std::uint64_t buffer_count = 0;
  std::uint64_t total_frames() const { return block_frames * buffer_count; }
};
EngineResult<PoolSize> recording_pool_size(std::uint32_t sample_rate,
                                           std::uint64_t requested_block);

// Owned by the capture thread.
class RecordingQueue {
 public:
  RecordingQueue(RecordingQueue&&) noexcept = default;
  RecordingQueue& operator=(RecordingQueue&&) noexcept = default;

  const QueueStats& stats() const { return *stats_; }
  std::uint64_t block_bytes() const { return block_bytes_; }

 private:
  RecordingQueue(ChannelReceiver<RecordingBuffer> free, ChannelSender<RecordingBuffer> filled,
                 ChannelSender<WriterStop> stop, NamedTask<EngineResult<SealedRecording>> writer,
                 std::shared_ptr<QueueStats> stats, std::uint64_t block_bytes)
      : free_(std::move(free)),
        filled_(std::move(filled)),
        stop_(std::move(stop)),
        writer_(std::move(writer)),
        stats_(std::move(stats)),
        block_bytes_(block_bytes) {}

  ChannelReceiver<RecordingBuffer> free_;
  ChannelSender<RecordingBuffer> filled_;
  ChannelSender<WriterStop> stop_;
  std::optional<RecordingBuffer> current_;
  NamedTask<EngineResult<SealedRecording>> writer_;
  std::shared_ptr<QueueStats> stats_;
  std::uint64_t block_bytes_ = 0;

  friend EngineResult<RecordingQueue> start_recording_queue(platform::Threads&, platform::Waits&,
                                                            RecordingFiles, std::uint64_t);
  friend EngineResult<void> push_recording_packet(RecordingQueue&, std::span<const char>,
                                                  const PacketInfo&);
  friend EngineResult<SealedRecording> finish_recording_queue(RecordingQueue, StopReason,
                                                              std::optional<std::string>);
  friend EngineResult<void> take_free_buffer(RecordingQueue&);
  friend EngineResult<void> send_filled_buffer(RecordingQueue&);
};

// Sizes the pool, records its capacity in the recording and starts the writer; a
// failed start drops the recording unsealed.
EngineResult<RecordingQueue> start_recording_queue(platform::Threads& threads,
                                                   platform::Waits& waits, RecordingFiles files,
                                                   std::uint64_t requested_block);
// Stores one packet of whole stereo frames; never allocates, never waits.
EngineResult<void> push_recording_packet(RecordingQueue& queue, std::span<const char> bytes,
                                         const PacketInfo& info);
// Hands over what is left, tells the writer why the recording ends and waits for the
// sealed recording.
EngineResult<SealedRecording> finish_recording_queue(RecordingQueue queue, StopReason reason,
                                                     std::optional<std::string> detail);

// The body of the "audio-wav-writer" thread.
EngineResult<SealedRecording> wav_writer_thread(RecordingFiles files,
                                                ChannelReceiver<RecordingBuffer> filled,
                                                ChannelSender<RecordingBuffer> free,
                                                ChannelReceiver<WriterStop> stop,
                                                std::shared_ptr<QueueStats> stats);

}  // namespace kova::audio
