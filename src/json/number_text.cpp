#include "json/number_text.h"

#include <charconv>
#include <cstring>

namespace kova::json {

void append_unsigned(std::string& out, std::uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_signed(std::string& out, std::int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

namespace {

// The layout of ryu's pretty printer from the scientific form's digits.
char* write_float_laid_out(char* w, double value);

}  // namespace

char* write_float(char* w, double value) {
  // Most floats come out of to_chars's shortest form already laid out: a fixed form
  // with a point is the pretty printer's, and an integer of up to 16 digits only lacks
  // its ".0". Anything else (an exponent, a longer integer) is laid out from the digits.
  char* end = std::to_chars(w, w + kMostFloatChars, value).ptr;
  bool point = false;
  for (const char* c = w; c != end; ++c) {
    if (*c == 'e') return write_float_laid_out(w, value);
    point = point || *c == '.';
  }
  if (point) return end;
  if (end - w - (*w == '-') > 16) return write_float_laid_out(w, value);
  end[0] = '.';
  end[1] = '0';
  return end + 2;
}

namespace {

char* write_float_laid_out(char* w, double value) {
  // The shortest round-trip digits come from to_chars in scientific form
  // ("-d.ddde+XX"); they are then laid out the way ryu's pretty printer does.
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  const char* end = r.ptr;
  if (*p == '-') {
    *w++ = '-';
    ++p;
  }
  char digits[20];
  int length = 0;
  while (p != end && *p != 'e') {
    if (*p != '.') digits[length++] = *p;
    ++p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);

  if (length == 1 && digits[0] == '0') {
    std::memcpy(w, "0.0", 3);
    return w + 3;
  }
  // value = digits * 10^(kk - length); kk counts the digits before the point.
  const int kk = exponent + 1;
  if (kk >= length && kk <= 16) {
    // 1234e7 -> 12340000000.0
    std::memcpy(w, digits, length);
    w += length;
    std::memset(w, '0', kk - length);
    w += kk - length;
    *w++ = '.';
    *w++ = '0';
  } else if (kk > 0 && kk <= 16) {
    // 1234e-2 -> 12.34
    std::memcpy(w, digits, kk);
    w += kk;
    *w++ = '.';
    std::memcpy(w, digits + kk, length - kk);
    w += length - kk;
  } else if (kk > -5 && kk <= 0) {
    // 1234e-6 -> 0.001234
    *w++ = '0';
    *w++ = '.';
    std::memset(w, '0', -kk);
    w += -kk;
    std::memcpy(w, digits, length);
    w += length;
  } else {
    // 1e30, 1234e30 -> 1.234e33
    *w++ = digits[0];
    if (length > 1) {
      *w++ = '.';
      std::memcpy(w, digits + 1, length - 1);
      w += length - 1;
    }
    *w++ = 'e';
    w = std::to_chars(w, w + 8, kk - 1).ptr;
  }
  return w;
}

}  // namespace

void append_float(std::string& out, double value) {
  char buf[kMostFloatChars];
  out.append(buf, write_float(buf, value));
}

std::string float_text(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

}  // namespace kova::json
