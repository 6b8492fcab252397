#pragma once
// A Windows GUID: 16 bytes in Windows field order (one 32-bit, two 16-bit fields,
// then eight bytes), and its canonical text: 36 lower-case hexadecimal characters in
// the 8-4-4-4-12 form, no braces.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kova::platform {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  bool operator==(const Guid&) const = default;
  bool is_zero() const { return *this == Guid{}; }
};

// "54533251-82be-4824-96c1-47b60b740d00"
std::string guid_text(const Guid& guid);

// The canonical form, also in upper case or braced; anything else is nullopt.
std::optional<Guid> guid_from_text(std::string_view text);

}  // namespace kova::platform
