#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/byte_words.h"
#include "json/number_text.h"

namespace kova::json {
namespace {

// The document being written: a string whose spare room is filled through a pointer,
// so a token costs one room check instead of one per character.
class Output {
 public:
  // A pointer to at least `bytes` writable characters after what is written.
  char* room(std::size_t bytes) {
    if (text_.size() - used_ < bytes) grow(bytes);
    return text_.data() + used_;
  }
  // What is written now ends at `end` (inside the last room given).
  void written_to(const char* end) { used_ = static_cast<std::size_t>(end - text_.data()); }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void put(std::string_view piece) {
    std::memcpy(room(piece.size()), piece.data(), piece.size());
    used_ += piece.size();
  }
  std::string take() {
    text_.resize(used_);
    return std::move(text_);
  }

 private:
  void grow(std::size_t bytes) {
    const std::size_t wanted = std::max({text_.size() * 2, used_ + bytes, std::size_t{256}});
    // The new room is written before it is read: nothing needs to be set in it.
    text_.resize_and_overwrite(wanted, [](char*, std::size_t size) { return size; });
  }

  std::string text_;
  std::size_t used_ = 0;
};

// True when any of the eight bytes must be escaped: '"', '\' or a control character.
inline bool word_needs_escape(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  const std::uint64_t zero_quote = (quote - kOnes) & ~quote;
  const std::uint64_t zero_slash = (slash - kOnes) & ~slash;
  const std::uint64_t control = (w - kOnes * 0x20) & ~w;
  return ((zero_quote | zero_slash | control) & kHighs) != 0;
}

// The escape of a byte that needs one, at `w`; returns the end.
char* write_escape(char* w, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  *w++ = '\\';
  switch (c) {
    case '"':
      *w++ = '"';
      break;
    case '\\':
      *w++ = '\\';
      break;
    case '\b':
      *w++ = 'b';
      break;
    case '\t':
      *w++ = 't';
      break;
    case '\n':
      *w++ = 'n';
      break;
    case '\f':
      *w++ = 'f';
      break;
    case '\r':
      *w++ = 'r';
      break;
    default:
      std::memcpy(w, "u00", 3);
      w[3] = kHex[c >> 4];
      w[4] = kHex[c & 0xF];
      w += 5;
  }
  return w;
}

void append_escaped(Output& out, const std::string& text) {
  const char* s = text.data();
  const std::size_t n = text.size();
  // Room for the worst case, every byte a \u00XX escape.
  char* w = out.room(6 * n + 2);
  *w++ = '"';
  std::size_t i = 0;
  while (i < n) {
    // Plain runs are copied eight bytes at a time.
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word_needs_escape(word)) break;
      std::memcpy(w, &word, 8);
      w += 8;
      i += 8;
    }
    if (i == n) break;
    const unsigned char c = static_cast<unsigned char>(s[i++]);
    if (c != '"' && c != '\\' && c >= 0x20) {
      *w++ = static_cast<char>(c);
    } else {
      w = write_escape(w, c);
    }
  }
  *w++ = '"';
  out.written_to(w);
}

template <class Integer>
void append_integer(Output& out, Integer value) {
  char* w = out.room(24);
  out.written_to(std::to_chars(w, w + 24, value).ptr);
}

class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  std::string take() { return out_.take(); }

  void value(const Value& v) {
    v.visit([this, &v](const auto& data) {
      using Data = std::decay_t<decltype(data)>;
      if constexpr (std::is_same_v<Data, std::monostate>) {
        out_.put("null");
      } else if constexpr (std::is_same_v<Data, bool>) {
        out_.put(data ? std::string_view("true") : std::string_view("false"));
      } else if constexpr (std::is_same_v<Data, std::uint64_t> || std::is_same_v<Data, std::int64_t>) {
        append_integer(out_, data);
      } else if constexpr (std::is_same_v<Data, double>) {
        if (std::isfinite(data)) {
          out_.written_to(write_float(out_.room(kMostFloatChars), data));
        } else {
          out_.put("null");
        }
      } else if constexpr (std::is_same_v<Data, std::string>) {
        append_escaped(out_, data);
      } else if constexpr (std::is_same_v<Data, Array>) {
        array(data);
      } else {
        object(v, data);
      }
    });
  }

 private:
  void array(const Array& items) {
    if (items.empty()) {
      out_.put("[]");
      return;
    }
    out_.put('[');
    ++depth_;
    bool first = true;
    for (const Value& item : items) {
      separator(first);
      value(item);
    }
    --depth_;
    close(']');
  }

  void object(const Value& v, const Members& members) {
    if (members.empty()) {
      out_.put("{}");
      return;
    }
    out_.put('{');
    ++depth_;
    bool first = true;
    auto write_member = [&](const Member& m) {
      separator(first);
      append_escaped(out_, m.key);
      out_.put(pretty_ ? std::string_view(": ") : std::string_view(":"));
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
    if (!first) out_.put(',');
    first = false;
    if (pretty_) newline();
  }

  void close(char bracket) {
    if (pretty_) newline();
    out_.put(bracket);
  }

  void newline() {
    const std::size_t indent = static_cast<std::size_t>(depth_) * 2;
    char* w = out_.room(indent + 1);
    *w = '\n';
    std::memset(w + 1, ' ', indent);
    out_.written_to(w + 1 + indent);
  }

  Output out_;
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
