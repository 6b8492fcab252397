#include "recording/recording_queue.h"

#include <algorithm>
#include <cstring>

namespace kova::audio {
namespace {

constexpr std::uint64_t kLargestPoolFrames = 2'097'152;

void raise_peak(QueueStats& stats, std::uint64_t queued) {
  std::uint64_t peak = stats.peak_queued_frames.load();
  while (peak < queued && !stats.peak_queued_frames.compare_exchange_weak(peak, queued)) {
  }
}

}  // namespace

EngineResult<PoolSize> recording_pool_size(std::uint32_t sample_rate,
                                           std::uint64_t requested_block) {
  if (sample_rate < 8'000 || sample_rate > 192'000 || requested_block < 1 ||
      requested_block > 192'000)
    return engine_fail("buffer_limit", "录音缓冲参数超出固定边界");
  PoolSize size;
  size.block_frames = std::max<std::uint64_t>(requested_block, sample_rate / 10);
  const std::uint64_t three_seconds = 3ull * sample_rate;
  size.buffer_count =
      std::max<std::uint64_t>((three_seconds + size.block_frames - 1) / size.block_frames, 2) + 2;
  if (size.total_frames() > kLargestPoolFrames)
    return engine_fail("buffer_limit", "录音缓冲池超过 16 MiB 上限");
  return size;
}

EngineResult<RecordingQueue> start_recording_queue(platform::Threads& threads,
                                                   platform::Waits& waits, RecordingFiles files,
                                                   std::uint64_t requested_block) {
  auto size = recording_pool_size(files.metadata.sample_rate, requested_block);
  if (!size) return std::unexpected(size.error());
  auto [free_tx, free_rx] =
      make_bounded_channel<RecordingBuffer>(waits, size->buffer_count, "recording free buffers");
  auto [filled_tx, filled_rx] =
      make_bounded_channel<RecordingBuffer>(waits, size->buffer_count, "recording filled buffers");
  auto [stop_tx, stop_rx] = make_bounded_channel<WriterStop>(waits, 1, "recording stop");
  const std::uint64_t block_bytes = size->block_frames * kRecordingFrameBytes;
  for (std::uint64_t i = 0; i < size->buffer_count; ++i) {
    RecordingBuffer buffer;
    buffer.data.assign(block_bytes, '\0');
    (void)free_tx.try_send(buffer);
  }
  auto stats = std::make_shared<QueueStats>();
  files.metadata.queue_capacity_frames = size->total_frames();
  // The body runs once; the thread takes what it owns from this holder.
  struct WriterShare {
    RecordingFiles files;
    ChannelReceiver<RecordingBuffer> filled;
    ChannelSender<RecordingBuffer> free;
    ChannelReceiver<WriterStop> stop;
  };
  auto share = std::make_shared<std::optional<WriterShare>>(
      WriterShare{std::move(files), std::move(filled_rx), std::move(free_tx), std::move(stop_rx)});
  auto writer = NamedTask<EngineResult<SealedRecording>>::spawn(
      threads, waits, "audio-wav-writer", 0, [share, stats] {
        WriterShare mine = std::move(**share);
        share->reset();
        return wav_writer_thread(std::move(mine.files), std::move(mine.filled),
                                 std::move(mine.free), std::move(mine.stop), stats);
      });
  // A thread that never started leaves the recording in the holder, dropped unsealed.
  if (!writer) return engine_fail(engine_error_from_io(writer.error()));
  RecordingQueue queue(std::move(free_rx), std::move(filled_tx), std::move(stop_tx),
                       std::move(*writer), stats, block_bytes);
  if (auto first = take_free_buffer(queue); !first) return std::unexpected(first.error());
  return queue;
}

EngineResult<void> take_free_buffer(RecordingQueue& queue) {
  if (queue.current_) return {};
  auto buffer = queue.free_.try_recv();
  if (!buffer) {
    if (buffer.error() == ReceiveError::closed)
      return engine_fail("writer_failed", "录音写盘线程退出");
    return engine_fail("recording_queue_full", "写盘持续落后，已耗尽固定录音缓冲；不丢帧续录");
  }
  queue.current_.emplace(std::move(*buffer));
  return {};
}

EngineResult<void> send_filled_buffer(RecordingQueue& queue) {
  const std::uint64_t frames = queue.current_->frames;
  const std::uint64_t queued = queue.stats_->queued_frames.fetch_add(frames) + frames;
  raise_peak(*queue.stats_, queued);
  if (queue.filled_.try_send(*queue.current_) != SendStatus::sent) {
    queue.stats_->queued_frames.fetch_sub(frames);
    return engine_fail("writer_failed", "录音写盘队列不可用，停止并保留已捕获数据");
  }
  queue.current_.reset();
  return {};
}

EngineResult<void> push_recording_packet(RecordingQueue& queue, std::span<const char> bytes,
                                         const PacketInfo& info) {
  const std::size_t n = bytes.size();
  if (n == 0) return {};
  if (n % kRecordingFrameBytes != 0)
    return engine_fail("unaligned_packet", "录音包不是完整双声道帧");
  if (auto taken = take_free_buffer(queue); !taken) return taken;
  if (n > queue.block_bytes_) return engine_fail("buffer_limit", "录音包超过固定块长度");
  if (queue.current_->frames * kRecordingFrameBytes + n > queue.block_bytes_) {
    if (auto sent = send_filled_buffer(queue); !sent) return sent;
    if (auto taken = take_free_buffer(queue); !taken) return taken;
  }
  RecordingBuffer& buffer = *queue.current_;
  const PacketPosition position{info.device_position, info.qpc_position};
  if (buffer.frames == 0) buffer.first = position;
  char* at = buffer.data.data() + buffer.frames * kRecordingFrameBytes;
  if (info.silent)
    std::memset(at, 0, n);
  else
    std::memcpy(at, bytes.data(), n);
  buffer.frames += n / kRecordingFrameBytes;
  buffer.silent_packets += info.silent ? 1 : 0;
  buffer.discontinuities += info.discontinuity ? 1 : 0;
  buffer.timestamp_errors += info.timestamp_error ? 1 : 0;
  buffer.last = position;
  if (buffer.frames * kRecordingFrameBytes == queue.block_bytes_) return send_filled_buffer(queue);
  return {};
}

EngineResult<SealedRecording> finish_recording_queue(RecordingQueue queue, StopReason reason,
                                                     std::optional<std::string> detail) {
  if (queue.current_ && queue.current_->frames > 0) {
    const std::uint64_t frames = queue.current_->frames;
    raise_peak(*queue.stats_, queue.stats_->queued_frames.fetch_add(frames) + frames);
    // A writer that has ended takes nothing more: the buffer is dropped.
    if (queue.filled_.send(*queue.current_) != SendStatus::sent)
      queue.stats_->queued_frames.fetch_sub(frames);
  }
  WriterStop stop{reason, std::move(detail)};
  (void)queue.stop_.try_send(stop);
  queue.filled_.close();
  auto result = queue.writer_.join();
  if (!result) return engine_fail("writer_panicked", "录音写盘线程异常；保留 partial 和诊断");
  return std::move(*result);
}

EngineResult<SealedRecording> wav_writer_thread(RecordingFiles files,
                                                ChannelReceiver<RecordingBuffer> filled,
                                                ChannelSender<RecordingBuffer> free,
                                                ChannelReceiver<WriterStop> stop,
                                                std::shared_ptr<QueueStats> stats) {
  RecordingMetadata& m = files.metadata;
  for (;;) {
    auto buffer = filled.recv();
    if (!buffer) break;
    m.silent_packets += buffer->silent_packets;
    m.discontinuities += buffer->discontinuities;
    m.timestamp_errors += buffer->timestamp_errors;
    if (!m.first_device_index) {
      m.first_device_index = buffer->first.device_position;
      m.first_timestamp_hns = buffer->first.qpc_position;
    }
    m.last_device_index = buffer->last.device_position;
    m.last_timestamp_hns = buffer->last.qpc_position;
    const std::uint64_t frames = buffer->frames;
    auto written = write_recording_block(
        files, std::span<const char>(buffer->data.data(),
                                     static_cast<std::size_t>(frames * kRecordingFrameBytes)));
    if (!written) {
      const std::string detail = engine_error_detail(written.error());
      m.queue_peak_frames = stats->peak_queued_frames.load();
      (void)finalize_recording(std::move(files), StopReason::write_error, detail);
      return engine_fail("writer_failed", detail);
    }
    stats->queued_frames.fetch_sub(frames);
    buffer->frames = buffer->silent_packets = buffer->discontinuities = buffer->timestamp_errors =
        0;
    // A capture side that has gone lets the buffer go with this one.
    (void)free.try_send(*buffer);
  }
  auto message = stop.recv();
  WriterStop why =
      message ? std::move(*message) : WriterStop{StopReason::device_error, "捕获控制通道关闭"};
  m.queue_peak_frames = stats->peak_queued_frames.load();
  return finalize_recording(std::move(files), why.reason, std::move(why.detail));
}

}  // namespace kova::audio
