#pragma once
// UTF-8 / UTF-16 helpers shared by every subsystem. Strings are UTF-8 std::string;
// UTF-16 appears only where a Windows interface counts in UTF-16 units.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova::text {

// True when `s` is well-formed UTF-8 (no surrogates, no overlongs, <= U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Decodes the scalar at s[i] into `out`; its length in bytes, or 0 when the bytes there
// are no valid UTF-8 sequence.
std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& out);
// Appends the UTF-8 form of the scalar `cp`.
void append_utf8_scalar(std::string& out, char32_t cp);

// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::string sanitize_utf8(std::string_view s);

// UTF-16 -> UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view s);

// UTF-8 -> UTF-16 (invalid input is sanitised first).
std::u16string utf8_to_utf16(std::string_view s);

// Number of Unicode scalar values in valid UTF-8.
std::size_t count_chars(std::string_view s);

// The first `max_chars` characters of `s` (all of it when shorter), never cut inside
// a UTF-8 sequence.
std::string_view first_chars(std::string_view s, std::size_t max_chars);

// At most `max_chars` characters of `s`, cut before a character (never inside a
// UTF-8 sequence), with "…" after it when something was left out: how an error text
// quotes an input of any size.
inline constexpr std::size_t kQuotedInputChars = 200;
std::string excerpt(std::string_view s, std::size_t max_chars = kQuotedInputChars);

// Removes trailing blanks, tabs, CR and LF.
std::string_view trim_end(std::string_view s);

// Removes leading and trailing Unicode white space (the White_Space property:
// blanks, tabs, line breaks, NEL, no-break and ideographic spaces...) from UTF-8.
std::string_view trim_unicode_space(std::string_view s);

// The pieces of UTF-8 `s` between runs of Unicode white space; no empty piece.
std::vector<std::string_view> split_unicode_space(std::string_view s);
// ASCII letters folded to lower case; every other byte (UTF-8 included) unchanged.
std::string ascii_lower(std::string_view s);
// The parts with `separator` between each two.
std::string join(const std::vector<std::string>& parts, std::string_view separator);
// Equal when ASCII letters are compared without regard to case (Windows names, ids).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// `name` as a PowerShell wildcard pattern that matches only itself: *, ?, [, ] and
// the escape character ` each behind a backtick. The -Name parameters of the
// NetAdapter cmdlets take patterns, so "以太网 [主板]" given as it is matches nothing.
std::string powershell_wildcard_literal(std::string_view name);

// The value of one hexadecimal digit (either case), -1 for any other character.
int hex_digit(char c);

// "0x" followed by eight upper-case hexadecimal digits.
std::string hex32(std::uint32_t value);
// Sixteen upper-case hexadecimal digits, leading zeros kept, no prefix.
std::string hex64_digits(std::uint64_t value);

}  // namespace kova::text
