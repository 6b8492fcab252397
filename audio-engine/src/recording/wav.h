#pragma once
// The engine's WAV files: 32-bit float, one or two channels, a 68-byte
// WAVE_FORMAT_EXTENSIBLE header whose two size fields (offsets 4 and 64) are the only
// bytes rewritten after creation. The writer buffers 64 KiB in front of a file the
// caller opened and knows how many sample bytes reached the disk, so a header written
// after a failed write never declares bytes the file does not hold.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/sys_error.h"

namespace kova::audio {

inline constexpr std::size_t kWavHeaderBytes = 68;
inline constexpr std::size_t kWavBufferBytes = 65'536;

struct WavFormat {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48'000;
  std::uint32_t frame_bytes() const { return channels * 4u; }
  bool operator==(const WavFormat&) const = default;
};

// The header for `data_bytes` of samples.
std::array<char, kWavHeaderBytes> wav_header(const WavFormat& format, std::uint32_t data_bytes);

// What a header says, when it is exactly one of ours (else nullopt).
struct WavHeaderFields {
  WavFormat format;
  std::uint32_t riff_size = 0;
  std::uint32_t data_bytes = 0;
};
std::optional<WavHeaderFields> parse_wav_header(std::string_view bytes);

class WavWriter {
 public:
  // Takes over `file` (open for writing at its start) and buffers the header.
  WavWriter(platform::FileSystem& files, platform::FileHandle file, WavFormat format);
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();

  const WavFormat& format() const { return format_; }
  std::uint32_t data_bytes() const { return data_bytes_; }
  // Sample bytes that reached the file.
  std::uint64_t sample_bytes_on_disk() const {
    return written_ > kWavHeaderBytes ? written_ - kWavHeaderBytes : 0;
  }

  // Appends samples through the buffer, which goes to the file whenever it fills;
  // the count grows with what was taken in before a failed write.
  platform::SysResult<void> append(std::span<const char> samples);
  // The count the header will declare, lowered (never raised) by a caller that
  // counted fewer bytes than were appended.
  void lower_data_bytes(std::uint32_t data_bytes);
  // Writes out the buffer, rewrites both size fields and goes back to the end: the
  // file on disk is then a valid WAV file. Fails after writing both fields when the
  // count is not a whole number of frames.
  platform::SysResult<void> update_header();
  // The last header update and the close. A buffer that cannot be written out does
  // not fail it: the header then declares the whole frames that reached the disk
  // (`final_data_bytes`) and `unwritten` holds why. Only a failed header write or
  // close fails.
  struct Finalized {
    std::uint32_t final_data_bytes = 0;
    std::optional<platform::SysError> unwritten;
  };
  platform::SysResult<Finalized> finalize();

 private:
  platform::SysResult<void> write_out();
  platform::SysResult<void> write_all_at(std::uint64_t offset, std::span<const char> bytes);
  platform::SysResult<void> write_size_fields(std::uint32_t data_bytes);

  platform::FileSystem& files_;
  platform::FileHandle file_;
  WavFormat format_;
  std::vector<char> buffer_;
  std::size_t buffered_ = 0;
  std::uint64_t written_ = 0;
  std::uint32_t data_bytes_ = 0;
  bool closed_ = false;
};

}  // namespace kova::audio
