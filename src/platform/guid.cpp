/*
 * Converts a Guid to text and back, keeping no state between calls. Writing emits each field from
 * its most significant digit down; reading gathers 32 digits into 16 bytes in text order and then
 * builds the fields from them, so neither way depends on the machine's byte order.
 */
#include "platform/guid.h"

namespace kova::platform {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string guid_text(const Guid& guid) {
  std::string out;
  out.reserve(36);
  // Leading zeros are kept: 0x2be with 4 digits uses shifts 12, 8, 4 and 0 and gives "02be".
  auto put = [&](std::uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
  };
  put(guid.data1, 8);
  out += '-';
  put(guid.data2, 4);
  out += '-';
  put(guid.data3, 4);
  out += '-';
  put(guid.data4[0], 2);
  put(guid.data4[1], 2);
  out += '-';
  for (int i = 2; i < 8; ++i) put(guid.data4[i], 2);
  return out;
}

std::optional<Guid> guid_from_text(std::string_view text) {
  // One brace alone leaves a length of 37, refused below.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int digit = hex_digit(text[i]);
    if (digit < 0) return std::nullopt;
    // The first digit of a pair moves up when the second arrives: '5' then '4' gives 0x05, then
    // 0x54.
    bytes[at / 2] = static_cast<std::uint8_t>(bytes[at / 2] << 4 | digit);
    ++at;
  }
  Guid guid;
  guid.data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.data4[i] = bytes[8 + i];
  return guid;
}

}  // namespace kova::platform
