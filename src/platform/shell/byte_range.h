#pragma once
// One byte range of a Range request header ("bytes=0-", "bytes=10-19", "bytes=-500")
// against a file of known size, as a media element asks for it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kova::platform::shell {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  bool operator==(const ByteRange&) const = default;
};

enum class RangeAsk { None, Satisfiable, Unsatisfiable };

struct RangeAnswer {
  RangeAsk ask = RangeAsk::None;
  ByteRange range;
};

// None for an absent header, another unit, several ranges or a header that does not
// read (the whole file is then served, as the header may be ignored); Unsatisfiable
// when the range starts at or past the end (or asks for no suffix bytes); otherwise the
// range, its end clamped to the file and its length to `max_count`.
RangeAnswer read_byte_range(std::string_view header, std::uint64_t size, std::uint64_t max_count);

}  // namespace kova::platform::shell
