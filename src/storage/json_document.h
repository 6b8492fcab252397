#pragma once
// Writing a record as a JSON document: pretty-printed, then through the atomic writer.
#include <string>

#include "json/record.h"
#include "storage/atomic_writer.h"

namespace kova::storage {

// The record's pretty JSON form becomes the whole new content of `path`. Declared
// records keep their field order; generic maps are written with sorted keys.
template <class T>
Result<void> write_json_atomic(AtomicWriter& writer, const std::string& path, const T& record) {
  return writer.write_text(path, json::to_pretty(record));
}

}  // namespace kova::storage
