/*
 * Encodes and checks the fixed WAV header and streams samples behind it through one buffer. The
 * header is the first thing buffered, with a size of zero, so it reaches the file by the same path
 * as the samples. Three counts drive the writer: bytes waiting in the buffer, bytes the file took
 * (header included) and sample bytes to declare. Size fields are patched in place, after which the
 * file position must return to the end before more samples are written.
 */
#include "recording/wav.h"

#include <algorithm>
#include <cstring>

#include "engine/owned_paths.h"

namespace kova::audio {
namespace {

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT in its GUID byte layout.
constexpr unsigned char kIeeeFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void put_u16(char* at, std::uint16_t v) {
  at[0] = static_cast<char>(v & 0xFF);
  at[1] = static_cast<char>(v >> 8);
}
void put_u32(char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint16_t get_u16(const char* at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(at[0]) |
                                    static_cast<unsigned char>(at[1]) << 8);
}
// Goes from the highest byte down; the unsigned cast stops a byte such as 0x80 from sign-extending
// over the others. Bytes 80 BB 00 00 give 0xBB80, which is 48000.
std::uint32_t get_u32(const char* at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(at[i]);
  return v;
}
// Mono is front centre, stereo is front left plus front right.
std::uint32_t channel_mask(std::uint16_t channels) { return channels == 1 ? 0x4 : 0x3; }

}  // namespace

std::array<char, kWavHeaderBytes> wav_header(const WavFormat& format, std::uint32_t data_bytes) {
  std::array<char, kWavHeaderBytes> h{};
  char* p = h.data();
  std::memcpy(p, "RIFF", 4);
  // The RIFF size leaves out its own 8 bytes: 68 - 8 = 60, plus the samples.
  put_u32(p + 4, 60 + data_bytes);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  put_u32(p + 16, 40);
  put_u16(p + 20, 0xFFFE);
  put_u16(p + 22, format.channels);
  put_u32(p + 24, format.sample_rate);
  // Bytes per second: 48,000 Hz stereo gives 48,000 * 8 = 384,000.
  put_u32(p + 28, format.sample_rate * format.frame_bytes());
  put_u16(p + 32, static_cast<std::uint16_t>(format.frame_bytes()));
  put_u16(p + 34, 32);
  put_u16(p + 36, 22);
  put_u16(p + 38, 32);
  put_u32(p + 40, channel_mask(format.channels));
  std::memcpy(p + 44, kIeeeFloatSubFormat, 16);
  std::memcpy(p + 60, "data", 4);
  put_u32(p + 64, data_bytes);
  return h;
}

std::optional<WavHeaderFields> parse_wav_header(std::string_view bytes) {
  if (bytes.size() < kWavHeaderBytes) return std::nullopt;
  const char* p = bytes.data();
  WavHeaderFields out;
  out.format.channels = get_u16(p + 22);
  out.format.sample_rate = get_u32(p + 24);
  out.riff_size = get_u32(p + 4);
  out.data_bytes = get_u32(p + 64);
  if (out.format.channels < 1 || out.format.channels > 2) return std::nullopt;
  // Every fixed byte must be the one we write.
  const auto expected = wav_header(out.format, out.data_bytes);
  // Compares bytes 0 to 3 and 8 to 63, skipping both size fields. The expected header is built
  // from the parsed channels and rate, so the derived byte rate, frame size and channel mask must
  // agree with them too. The RIFF size is returned unchecked.
  if (std::memcmp(p, expected.data(), 4) != 0 || std::memcmp(p + 8, expected.data() + 8, 56) != 0)
    return std::nullopt;
  return out;
}

WavWriter::WavWriter(platform::FileSystem& files, platform::FileHandle file, WavFormat format)
    : files_(files), file_(file), format_(format), buffer_(kWavBufferBytes) {
  const auto header = wav_header(format_, 0);
  std::memcpy(buffer_.data(), header.data(), header.size());
  buffered_ = header.size();
}

WavWriter::~WavWriter() {
  if (!closed_) (void)files_.close(file_);
}

// Loops because one write may take only part of the buffer. On failure the unwritten tail moves to
// the front, so a retry neither repeats nor skips bytes.
platform::SysResult<void> WavWriter::write_out() {
  std::size_t done = 0;
  while (done < buffered_) {
    auto n = files_.write(file_, std::span<const char>(buffer_.data() + done, buffered_ - done));
    // A write that takes zero bytes counts as a failure; otherwise this loop would never end.
    if (!n || *n == 0) {
      // What did reach the file leaves the buffer; the rest waits for a later try.
      std::memmove(buffer_.data(), buffer_.data() + done, buffered_ - done);
      buffered_ -= done;
      written_ += done;
      if (!n) return std::unexpected(n.error());
      return platform::sys_fail(39);  // ERROR_HANDLE_DISK_FULL: nothing more goes in
    }
    done += *n;
  }
  written_ += done;
  buffered_ = 0;
  return {};
}

platform::SysResult<void> WavWriter::append(std::span<const char> samples) {
  while (!samples.empty()) {
    // A full buffer is written out only when more samples arrive. The first one holds the header
    // plus 65,468 sample bytes.
    if (buffered_ == buffer_.size())
      if (auto out = write_out(); !out) return out;
    const std::size_t take = std::min(samples.size(), buffer_.size() - buffered_);
    std::memcpy(buffer_.data() + buffered_, samples.data(), take);
    buffered_ += take;
    // Counts bytes still in the buffer, so this can run ahead of what is on disk.
    data_bytes_ += static_cast<std::uint32_t>(take);
    samples = samples.subspan(take);
  }
  return {};
}

void WavWriter::lower_data_bytes(std::uint32_t data_bytes) {
  data_bytes_ = std::min(data_bytes_, data_bytes);
}

platform::SysResult<void> WavWriter::write_all_at(std::uint64_t offset,
                                                  std::span<const char> bytes) {
  if (auto at = files_.seek(file_, static_cast<std::int64_t>(offset), platform::SeekFrom::begin);
      !at)
    return std::unexpected(at.error());
  return write_all(files_, file_, bytes);
}

platform::SysResult<void> WavWriter::write_size_fields(std::uint32_t data_bytes) {
  char field[4];
  put_u32(field, 60 + data_bytes);
  if (auto ok = write_all_at(4, field); !ok) return ok;
  put_u32(field, data_bytes);
  if (auto ok = write_all_at(64, field); !ok) return ok;
  // write_out writes at the current position, so without this seek the next samples would land
  // just after the data size field and overwrite earlier ones.
  if (auto back =
          files_.seek(file_, static_cast<std::int64_t>(written_), platform::SeekFrom::begin);
      !back)
    return std::unexpected(back.error());
  return {};
}

platform::SysResult<void> WavWriter::update_header() {
  // Samples go out first, so the sizes written next never declare bytes still in the buffer.
  if (auto out = write_out(); !out) return out;
  if (auto ok = write_size_fields(data_bytes_); !ok) return ok;
  // ERROR_INVALID_DATA: a count that is not whole frames makes no valid file.
  if (data_bytes_ % format_.frame_bytes() != 0) return platform::sys_fail(13);
  return {};
}

platform::SysResult<WavWriter::Finalized> WavWriter::finalize() {
  Finalized out;
  if (auto written = write_out(); !written) {
    out.unwritten = written.error();
    const std::uint64_t on_disk = sample_bytes_on_disk();
    // Rounds down to a whole frame: 1,003 stereo bytes on disk are declared as 1,000. A count
    // already at or below what is on disk stays as it is.
    if (on_disk < data_bytes_)
      data_bytes_ = static_cast<std::uint32_t>(on_disk - on_disk % format_.frame_bytes());
  }
  out.final_data_bytes = data_bytes_;
  if (auto ok = write_size_fields(data_bytes_); !ok) return std::unexpected(ok.error());
  // Set before the close, so the destructor does not close the handle again even if this close
  // fails. If the size fields failed above, the flag is still false and the destructor closes it.
  closed_ = true;
  if (auto ok = files_.close(file_); !ok) return std::unexpected(ok.error());
  return out;
}

}  // namespace kova::audio
