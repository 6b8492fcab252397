#include "json/reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>

#include "json/byte_words.h"
#include "json/error.h"

// Positions follow serde_json to the byte: an error found after consuming a byte
// points past it, one found by peeking points at the peeked byte (1-based column).
// Both are expressed as an index into the text, turned into line and column only
// when a failure is reported.

namespace kova::json {
namespace {

enum class Syntax {
  eof_while_parsing_list,
  eof_while_parsing_object,
  eof_while_parsing_string,
  eof_while_parsing_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character_while_parsing_string,
  key_must_be_a_string,
  lone_leading_surrogate_in_hex_escape,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  recursion_limit_exceeded,
};

const char* describe(Syntax s) {
  switch (s) {
    case Syntax::eof_while_parsing_list:
      return "EOF while parsing a list";
    case Syntax::eof_while_parsing_object:
      return "EOF while parsing an object";
    case Syntax::eof_while_parsing_string:
      return "EOF while parsing a string";
    case Syntax::eof_while_parsing_value:
      return "EOF while parsing a value";
    case Syntax::expected_colon:
      return "expected `:`";
    case Syntax::expected_list_comma_or_end:
      return "expected `,` or `]`";
    case Syntax::expected_object_comma_or_end:
      return "expected `,` or `}`";
    case Syntax::expected_ident:
      return "expected ident";
    case Syntax::expected_value:
      return "expected value";
    case Syntax::invalid_escape:
      return "invalid escape";
    case Syntax::invalid_number:
      return "invalid number";
    case Syntax::number_out_of_range:
      return "number out of range";
    case Syntax::invalid_unicode_code_point:
      return "invalid unicode code point";
    case Syntax::control_character_while_parsing_string:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::key_must_be_a_string:
      return "key must be a string";
    case Syntax::lone_leading_surrogate_in_hex_escape:
      return "lone leading surrogate in hex escape";
    case Syntax::trailing_comma:
      return "trailing comma";
    case Syntax::trailing_characters:
      return "trailing characters";
    case Syntax::unexpected_end_of_hex_escape:
      return "unexpected end of hex escape";
    case Syntax::recursion_limit_exceeded:
      return "recursion limit exceeded";
  }
  return "invalid JSON";
}

// serde_json allows 127 nested arrays or objects; the 128th is refused.
constexpr int kDepthBudget = 128;

// The high bit of each of the eight bytes (in memory order, least significant first)
// that ends a plain run of string text: a quote, a backslash, a control character or
// a byte of a multi-byte character. Borrows only run upwards from a marked byte, so
// the lowest mark is exact: it is where the run ends.
inline std::uint64_t attention_bits(std::uint64_t w) {
  static_assert(std::endian::native == std::endian::little);
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  const std::uint64_t zero_quote = (quote - kOnes) & ~quote;
  const std::uint64_t zero_slash = (slash - kOnes) & ~slash;
  const std::uint64_t control = w - kOnes * 0x20;
  return (zero_quote | zero_slash | control | w) & kHighs;
}

// Integers up to 2^53 are exact in a double, as are the powers of ten up to 10^22.
constexpr std::uint64_t kExactMantissa = std::uint64_t{1} << 53;
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// mantissa * 10^scale, when one multiplication or division of two exact doubles gives it
// (rounded once, so exactly as a full decimal conversion rounds it); none otherwise.
inline std::optional<double> exact_float(std::uint64_t mantissa, int scale) {
  constexpr int kMostScale = static_cast<int>(std::size(kExactPowers)) - 1;
  if (scale < -kMostScale || scale > kMostScale) return std::nullopt;
  const double m = static_cast<double>(mantissa);
  return scale < 0 ? m / kExactPowers[-scale] : m * kExactPowers[scale];
}

inline bool is_digit(unsigned char c) { return static_cast<unsigned>(c - '0') < 10u; }

inline int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence starting at s (lead byte >= 0x80), or 0.
inline std::size_t utf8_sequence_length(const unsigned char* s, std::size_t avail) {
  const unsigned char c = s[0];
  auto tail = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;
  if (c < 0xE0) return avail >= 2 && tail(s[1]) ? 2 : 0;
  if (c < 0xF0) {
    if (avail < 3 || !tail(s[1]) || !tail(s[2])) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && s[1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c < 0xF5) {
    if (avail < 4 || !tail(s[1]) || !tail(s[2]) || !tail(s[3])) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && s[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

class Parser {
 public:
  explicit Parser(std::string_view text)
      : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

  bool document(Value& out) {
    if (!value(out)) return false;
    skip_blanks();
    if (i_ < n_) return fail_peek(Syntax::trailing_characters);
    return true;
  }

  Error error() const { return Error{error_, {}}; }

 private:
  // --- positions -----------------------------------------------------------------

  TextPoint here() const { return TextPoint{line_, static_cast<std::uint32_t>(i_ - line_start_)}; }

  TextPoint point_of(std::size_t index) const {
    std::size_t line_start = index;
    while (line_start > 0 && s_[line_start - 1] != '\n') --line_start;
    std::uint32_t line = 1;
    for (std::size_t k = 0; k < line_start; ++k) line += s_[k] == '\n';
    return TextPoint{line, static_cast<std::uint32_t>(index - line_start)};
  }

  // An error found after consuming input: points at index `at`.
  [[gnu::cold]] bool fail_at(Syntax what, std::size_t at) {
    error_ = message_at(describe(what), point_of(at));
    return false;
  }
  // An error found by looking at the next byte without consuming it.
  [[gnu::cold]] bool fail_peek(Syntax what) { return fail_at(what, i_ < n_ ? i_ + 1 : n_); }
  [[gnu::cold]] bool fail_here(Syntax what) { return fail_at(what, i_); }

  // --- grammar -------------------------------------------------------------------

  void skip_blanks() {
    if (i_ < n_ && s_[i_] > ' ') return;  // compact text has none
    while (i_ < n_) {
      const unsigned char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else {
        break;
      }
    }
  }

  bool value(Value& out) {
    skip_blanks();
    if (i_ == n_) return fail_peek(Syntax::eof_while_parsing_value);
    const TextPoint begin = here();
    switch (s_[i_]) {
      case 'n':
        ++i_;
        if (!ident("ull")) return false;
        out = Value();
        break;
      case 't':
        ++i_;
        if (!ident("rue")) return false;
        out = Value(true);
        break;
      case 'f':
        ++i_;
        if (!ident("alse")) return false;
        out = Value(false);
        break;
      case '-': {
        const std::size_t start = i_++;
        if (!number(false, start, out)) return false;
        break;
      }
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!number(true, i_, out)) return false;
        break;
      case '"': {
        ++i_;
        // Read into the value's own string: no copy or move of the text after.
        out = Value(std::string());
        if (!string(*out.as_string())) return false;
        break;
      }
      case '[':
        return array(out, begin);
      case '{':
        return object(out, begin);
      default:
        return fail_peek(Syntax::expected_value);
    }
    out.set_span({begin, here()});
    return true;
  }

  bool ident(const char* rest) {
    for (; *rest; ++rest) {
      if (i_ == n_) return fail_here(Syntax::eof_while_parsing_value);
      if (s_[i_++] != static_cast<unsigned char>(*rest)) return fail_here(Syntax::expected_ident);
    }
    return true;
  }

  bool enter() {
    if (--depth_budget_ == 0) return fail_peek(Syntax::recursion_limit_exceeded);
    ++i_;
    return true;
  }

  bool array(Value& out, TextPoint begin) {
    if (!enter()) return false;
    const std::size_t base = items_.size();
    bool first = true;
    for (;;) {
      skip_blanks();
      if (i_ == n_) return fail_peek(Syntax::eof_while_parsing_list);
      const unsigned char c = s_[i_];
      if (c == ']') break;
      if (c == ',' && !first) {
        ++i_;
        skip_blanks();
        if (i_ == n_) return fail_peek(Syntax::eof_while_parsing_value);
        if (s_[i_] == ']') return fail_peek(Syntax::trailing_comma);
      } else if (first) {
        first = false;
      } else {
        return fail_peek(Syntax::expected_list_comma_or_end);
      }
      // A scalar is read straight into its slot; a container fills the stack above
      // it first (which may move the slot), so it is built aside and moved in.
      skip_blanks();
      items_.emplace_back();
      if (i_ < n_ && (s_[i_] == '[' || s_[i_] == '{')) {
        Value item;
        if (!value(item)) return false;
        items_.back() = std::move(item);
      } else if (!value(items_.back())) {
        return false;
      }
    }
    ++i_;
    ++depth_budget_;
    out = Value(Array(std::make_move_iterator(items_.begin() + base),
                      std::make_move_iterator(items_.end())));
    items_.erase(items_.begin() + base, items_.end());
    out.set_span({begin, here()});
    return true;
  }

  bool object(Value& out, TextPoint begin) {
    if (!enter()) return false;
    const std::size_t base = members_.size();
    bool first = true;
    for (;;) {
      skip_blanks();
      if (i_ == n_) return fail_peek(Syntax::eof_while_parsing_object);
      unsigned char c = s_[i_];
      if (c == '}') break;
      if (c == ',' && !first) {
        ++i_;
        skip_blanks();
        if (i_ == n_) return fail_peek(Syntax::eof_while_parsing_value);
        c = s_[i_];
      } else if (first) {
        first = false;
      } else {
        return fail_peek(Syntax::expected_object_comma_or_end);
      }
      if (c != '"') {
        return fail_peek(c == '}' ? Syntax::trailing_comma : Syntax::key_must_be_a_string);
      }
      ++i_;
      // As in arrays: the member is read in its slot, a container value built aside.
      members_.emplace_back();
      if (!string(members_.back().key)) return false;
      skip_blanks();
      if (i_ == n_) return fail_peek(Syntax::eof_while_parsing_object);
      if (s_[i_] != ':') return fail_peek(Syntax::expected_colon);
      members_.back().colon = here();
      ++i_;
      skip_blanks();
      if (i_ < n_ && (s_[i_] == '[' || s_[i_] == '{')) {
        Value item;
        if (!value(item)) return false;
        members_.back().value = std::move(item);
      } else if (!value(members_.back().value)) {
        return false;
      }
    }
    ++i_;
    ++depth_budget_;
    out = Value::object();
    *out.as_object() = Members(std::make_move_iterator(members_.begin() + base),
                               std::make_move_iterator(members_.end()));
    members_.erase(members_.begin() + base, members_.end());
    out.set_span({begin, here()});
    return true;
  }

  // Reads string content after the opening quote, through the closing quote.
  bool string(std::string& out) {
    std::size_t start = i_;
    bool copied = false;    // `out` holds the text before `start`
    bool bad_utf8 = false;  // reported at the closing quote, like serde_json
    for (;;) {
      while (n_ - i_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, s_ + i_, 8);
        if (const std::uint64_t marks = attention_bits(w)) {
          i_ += static_cast<std::size_t>(std::countr_zero(marks)) / 8;
          break;
        }
        i_ += 8;
      }
      if (i_ == n_) return fail_here(Syntax::eof_while_parsing_string);
      const unsigned char c = s_[i_];
      if (c == '"') {
        if (copied) {
          out.append(reinterpret_cast<const char*>(s_ + start), i_ - start);
        } else {
          out.assign(reinterpret_cast<const char*>(s_ + start), i_ - start);
        }
        ++i_;
        if (bad_utf8) return fail_here(Syntax::invalid_unicode_code_point);
        return true;
      }
      if (c == '\\') {
        if (!copied) out.clear();
        out.append(reinterpret_cast<const char*>(s_ + start), i_ - start);
        copied = true;
        ++i_;
        if (!escape(out)) return false;
        start = i_;
      } else if (c < 0x20) {
        ++i_;
        return fail_here(Syntax::control_character_while_parsing_string);
      } else if (c < 0x80) {
        ++i_;
      } else {
        // A run of multi-byte characters (most scripts' text) is checked in one go.
        do {
          const std::size_t len = utf8_sequence_length(s_ + i_, n_ - i_);
          if (len == 0) {
            bad_utf8 = true;
            ++i_;
          } else {
            i_ += len;
          }
        } while (i_ < n_ && s_[i_] >= 0x80);
      }
    }
  }

  bool escape(std::string& out) {
    if (i_ == n_) return fail_here(Syntax::eof_while_parsing_string);
    switch (s_[i_++]) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        return unicode_escape(out);
      default:
        return fail_here(Syntax::invalid_escape);
    }
  }

  bool hex4(std::uint32_t& cp) {
    if (n_ - i_ < 4) {
      i_ = n_;
      return fail_here(Syntax::eof_while_parsing_string);
    }
    int v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      const int d = hex_digit(s_[i_ + k]);
      ok = ok && d >= 0;
      v = (v << 4) | (d & 0xF);
    }
    i_ += 4;
    if (!ok) return fail_here(Syntax::invalid_escape);
    cp = static_cast<std::uint32_t>(v);
    return true;
  }

  bool unicode_escape(std::string& out) {
    std::uint32_t lead = 0;
    if (!hex4(lead)) return false;
    if (lead >= 0xDC00 && lead <= 0xDFFF) {
      return fail_here(Syntax::lone_leading_surrogate_in_hex_escape);
    }
    if (lead < 0xD800 || lead > 0xDBFF) {
      append_code_point(out, lead);
      return true;
    }
    for (const unsigned char expected : {'\\', 'u'}) {
      if (i_ == n_) return fail_here(Syntax::eof_while_parsing_string);
      if (s_[i_++] != expected) return fail_here(Syntax::unexpected_end_of_hex_escape);
    }
    std::uint32_t trail = 0;
    if (!hex4(trail)) return false;
    if (trail < 0xDC00 || trail > 0xDFFF) {
      return fail_here(Syntax::lone_leading_surrogate_in_hex_escape);
    }
    append_code_point(out, 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00));
    return true;
  }

  // Reads a number whose text starts at `start` ('-' or the first digit); the
  // cursor is on the first digit.
  bool number(bool positive, std::size_t start, Value& out) {
    if (i_ == n_) return fail_here(Syntax::eof_while_parsing_value);
    const unsigned char first = s_[i_++];
    std::uint64_t significand = 0;
    bool too_long = false;       // the integer part no longer fits a u64
    bool any_nonzero = false;    // some mantissa digit is not 0
    std::int64_t magnitude = 0;  // decimal position of the leading non-zero digit
    if (first == '0') {
      if (i_ < n_ && is_digit(s_[i_])) return fail_peek(Syntax::invalid_number);
    } else if (is_digit(first)) {
      significand = first - '0';
      any_nonzero = true;
      magnitude = 1;
      // Nineteen digits always fit a u64: only a longer integer part is checked.
      while (magnitude < 19 && i_ < n_ && is_digit(s_[i_])) {
        significand = significand * 10 + (s_[i_] - '0');
        ++magnitude;
        ++i_;
      }
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      while (i_ < n_ && is_digit(s_[i_])) {
        const unsigned digit = s_[i_] - '0';
        if (!too_long &&
            (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10))) {
          too_long = true;
        }
        if (!too_long) significand = significand * 10 + digit;
        ++magnitude;
        ++i_;
      }
    } else {
      return fail_here(Syntax::invalid_number);
    }

    bool is_float = too_long;
    // Every digit as one integer, while it stays exact in a double: with a small power
    // of ten it gives the double at once (see exact_float).
    std::uint64_t mantissa = significand;
    bool exact = !too_long && significand <= kExactMantissa;
    int scale = 0;
    if (i_ < n_ && s_[i_] == '.') {
      is_float = true;
      ++i_;
      const std::size_t digits = i_;
      while (i_ < n_ && is_digit(s_[i_])) {
        if (s_[i_] != '0' && !any_nonzero) {
          any_nonzero = true;
          magnitude = -static_cast<std::int64_t>(i_ - digits);
        }
        const unsigned digit = s_[i_] - '0';
        if (exact) {
          // The mantissa is at most 2^53 here, so this cannot wrap.
          const std::uint64_t next = mantissa * 10 + digit;
          exact = next <= kExactMantissa;
          if (exact) {
            mantissa = next;
            --scale;
          }
        }
        ++i_;
      }
      if (i_ == digits) {
        return fail_peek(i_ < n_ ? Syntax::invalid_number : Syntax::eof_while_parsing_value);
      }
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      bool positive_exponent = true;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) positive_exponent = s_[i_++] == '+';
      if (i_ == n_) return fail_here(Syntax::eof_while_parsing_value);
      if (!is_digit(s_[i_++])) return fail_here(Syntax::invalid_number);
      std::int32_t exponent = s_[i_ - 1] - '0';
      constexpr std::int32_t kMaxExp = std::numeric_limits<std::int32_t>::max();
      while (i_ < n_ && is_digit(s_[i_])) {
        const int digit = s_[i_++] - '0';
        if (exponent > kMaxExp / 10 || (exponent == kMaxExp / 10 && digit > kMaxExp % 10)) {
          // An exponent beyond i32: infinity is refused, anything else is zero.
          if (any_nonzero && positive_exponent) return fail_here(Syntax::number_out_of_range);
          while (i_ < n_ && is_digit(s_[i_])) ++i_;
          out = Value(positive ? 0.0 : -0.0);
          return true;
        }
        exponent = exponent * 10 + digit;
      }
      magnitude += positive_exponent ? exponent : -static_cast<std::int64_t>(exponent);
      scale += positive_exponent ? std::min(exponent, 1000) : -std::min(exponent, 1000);
    }

    if (!is_float) {
      if (positive) {
        out = Value(significand);
      } else if (significand == 0) {
        out = Value(-0.0);  // serde_json reads "-0" as a float
      } else if (significand <= static_cast<std::uint64_t>(1) << 63) {
        out = Value(static_cast<std::int64_t>(0 - significand));
      } else {
        out = Value(-static_cast<double>(significand));
      }
      return true;
    }
    if (exact) {
      if (const auto d = exact_float(mantissa, scale)) {
        out = Value(positive ? *d : -*d);
        return true;
      }
    }
    double d = 0;
    const auto r = std::from_chars(reinterpret_cast<const char*>(s_ + start),
                                   reinterpret_cast<const char*>(s_ + i_), d);
    if (r.ec == std::errc::result_out_of_range) {
      if (magnitude > 0) return fail_here(Syntax::number_out_of_range);
      d = positive ? 0.0 : -0.0;
    }
    out = Value(d);
    return true;
  }

  const unsigned char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  int depth_budget_ = kDepthBudget;
  // Elements and members of the containers being read, so each finished
  // container is allocated once at its final size.
  std::vector<Value> items_;
  std::vector<Member> members_;
  std::string error_;
};

}  // namespace

Result<Value> parse(std::string_view text) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return fail("JSON document too large (4 GiB or more)");
  }
  Parser parser(text);
  Value out;
  if (!parser.document(out)) return fail(parser.error());
  return out;
}

}  // namespace kova::json
