/*
 * Copies or passes over bytes from one fixed buffer and reads the source again once the buffer is
 * used up. The unread bytes lie between at_ and filled_, and refill runs when the two meet.
 */
#include "offline/stream_buffer.h"

#include <algorithm>
#include <cstring>

namespace kova::audio {

Result<bool> StreamBuffer::refill() {
  if (ended_) return false;
  auto got = source_.read(buffer_);
  if (!got) return std::unexpected(got.error());
  at_ = 0;
  filled_ = *got;
  // An empty read marks the end for good, so later calls do not touch the source again.
  if (*got == 0) ended_ = true;
  return *got > 0;
}

Result<std::size_t> StreamBuffer::read(std::span<char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (at_ == filled_) {
      auto more = refill();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
    }
    // With 100 bytes left, a request for 250 takes those 100, refills, then takes 150.
    const std::size_t n = std::min(out.size() - done, filled_ - at_);
    std::memcpy(out.data() + done, buffer_.data() + at_, n);
    at_ += n;
    done += n;
  }
  return done;
}

Result<std::size_t> StreamBuffer::skip(std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (at_ == filled_) {
      auto more = refill();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
    }
    const std::size_t n = std::min(count - done, filled_ - at_);
    at_ += n;
    done += n;
  }
  return done;
}

}  // namespace kova::audio
