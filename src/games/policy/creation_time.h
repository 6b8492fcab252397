#pragma once
// Creation times of processes and threads (100 ns units since 1601) as documents
// carry them: written as a string of decimal digits, read from such a string (an
// optional "+" and leading zeros allowed) or from a non-negative integer number.
#include <cstdint>

#include "json/codec.h"

namespace kova::games {

struct CreationTime {
  std::uint64_t ticks = 0;
  bool operator==(const CreationTime&) const = default;
};

}  // namespace kova::games

template <>
struct kova::json::Codec<kova::games::CreationTime> {
  static Decoded<kova::games::CreationTime> decode(const Value& v);
  static Value encode(const kova::games::CreationTime& time);
};
