#pragma once
// Little-endian fields of byte buffers laid out as Windows structures (property
// blocks, event payloads): read where the buffer holds them, written in place.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace kova {

template <class T>
std::optional<T> read_field(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at > bytes.size() || bytes.size() - at < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof(T));  // the machines this runs on are little-endian
  return value;
}

// False, writing nothing, when the field does not fit.
template <class T>
bool write_field(std::span<std::uint8_t> bytes, std::size_t at, T value) {
  if (at > bytes.size() || bytes.size() - at < sizeof(T)) return false;
  std::memcpy(bytes.data() + at, &value, sizeof(T));
  return true;
}

}  // namespace kova
