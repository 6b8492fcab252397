#include "json/writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "json/byte_words.h"
#include "json/number_text.h"

namespace kova::json {
namespace {

// True when any of the eight bytes must be escaped: '"', '\' or a control character.
inline bool word_needs_escape(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  const std::uint64_t zero_quote = (quote - kOnes) & ~quote;
  const std::uint64_t zero_slash = (slash - kOnes) & ~slash;
  const std::uint64_t control = (w - kOnes * 0x20) & ~w;
  return ((zero_quote | zero_slash | control) & kHighs) != 0;
}

void append_escaped(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* s = text.data();
  const std::size_t n = text.size();
  out.push_back('"');
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < n) {
    while (n - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (word_needs_escape(w)) break;
      i += 8;
    }
    if (i == n) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c != '"' && c != '\\' && c >= 0x20) {
      ++i;
      continue;
    }
    out.append(s + start, i - start);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(u, 6);
      }
    }
    start = ++i;
  }
  out.append(s + start, n - start);
  out.push_back('"');
}

class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  std::string take() { return std::move(out_); }

  void value(const Value& v) {
    switch (v.kind()) {
      case Kind::null:
        out_.append("null");
        break;
      case Kind::boolean:
        out_.append(*v.as_bool() ? "true" : "false");
        break;
      case Kind::unsigned_integer:
        append_unsigned(out_, *v.as_u64());
        break;
      case Kind::signed_integer:
        append_signed(out_, *v.as_i64());
        break;
      case Kind::floating: {
        const double d = *v.as_f64();
        if (std::isfinite(d)) {
          append_float(out_, d);
        } else {
          out_.append("null");
        }
        break;
      }
      case Kind::string:
        append_escaped(out_, *v.as_string());
        break;
      case Kind::array:
        array(*v.as_array());
        break;
      case Kind::object:
        object(v);
        break;
    }
  }

 private:
  void array(const Array& items) {
    if (items.empty()) {
      out_.append("[]");
      return;
    }
    out_.push_back('[');
    ++depth_;
    bool first = true;
    for (const Value& item : items) {
      separator(first);
      value(item);
    }
    --depth_;
    close(']');
  }

  void object(const Value& v) {
    const Members& members = *v.as_object();
    if (members.empty()) {
      out_.append("{}");
      return;
    }
    out_.push_back('{');
    ++depth_;
    bool first = true;
    auto write_member = [&](const Member& m) {
      separator(first);
      append_escaped(out_, m.key);
      out_.append(pretty_ ? ": " : ":");
      value(m.value);
    };
    const auto by_key = [](const Member& a, const Member& b) { return a.key < b.key; };
    if (v.member_order() == MemberOrder::sorted &&
        !std::is_sorted(members.begin(), members.end(), by_key)) {
      // A map's members are kept sorted as they are pushed; this covers members
      // edited in place through as_object().
      std::vector<const Member*> sorted;
      sorted.reserve(members.size());
      for (const Member& m : members) sorted.push_back(&m);
      std::stable_sort(sorted.begin(), sorted.end(),
                       [&](const Member* a, const Member* b) { return by_key(*a, *b); });
      for (const Member* m : sorted) write_member(*m);
    } else {
      for (const Member& m : members) write_member(m);
    }
    --depth_;
    close('}');
  }

  void separator(bool& first) {
    if (!first) out_.push_back(',');
    first = false;
    if (pretty_) newline();
  }

  void close(char bracket) {
    if (pretty_) newline();
    out_.push_back(bracket);
  }

  void newline() {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }

  std::string out_;
  bool pretty_;
  int depth_ = 0;
};

std::string write(const Value& value, bool pretty) {
  Writer writer(pretty);
  writer.value(value);
  return writer.take();
}

}  // namespace

std::string write_compact(const Value& value) { return write(value, false); }

std::string write_pretty(const Value& value) { return write(value, true); }

}  // namespace kova::json
