#pragma once
// A 64 KiB stream buffer in front of a byte source: reads of any size are served
// from it, and it refills with one read of the source at a time.
#include <array>
#include <cstddef>

#include "offline/media_decoder.h"

namespace kova::audio {

class StreamBuffer {
 public:
  explicit StreamBuffer(ByteSource& source) : source_(source) {}
  // Fills `out` as far as the stream goes: fewer bytes only at its end.
  Result<std::size_t> read(std::span<char> out);
  // Passes over `count` bytes; fewer only at the end (the number passed is answered).
  Result<std::size_t> skip(std::size_t count);

 private:
  Result<bool> refill();

  ByteSource& source_;
  std::array<char, kMediaReadBytes> buffer_{};
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
};

}  // namespace kova::audio
