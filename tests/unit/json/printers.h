#pragma once
// Readable gtest output for the JSON types.
#include <ostream>

#include "json/value.h"
#include "json/writer.h"

namespace kova::json {

inline std::ostream& operator<<(std::ostream& os, const TextPoint& p) {
  return os << "(line " << p.line << ", column " << p.column << ")";
}

inline std::ostream& operator<<(std::ostream& os, const TextSpan& s) {
  return os << s.begin << ".." << s.end;
}

inline void PrintTo(const Value& v, std::ostream* os) { *os << write_compact(v); }

}  // namespace kova::json
