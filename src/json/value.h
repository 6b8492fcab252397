#pragma once
// A JSON document held in memory. Integers stay apart from floats, objects keep
// their members in order (duplicates included), and every parsed value remembers
// where it sat in its text so that decoding can point at it.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kova::json {

// A point in the source text, counted the way serde_json counts so messages look
// the same as the ones users already know: `line` is 1-based and `column` is the
// number of bytes before the point on its line (column 0 is before the first byte).
// line 0 marks a value built in code, which has no place in any text.
struct TextPoint {
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  bool known() const { return line != 0; }
  bool operator==(const TextPoint&) const = default;
};

// Where a parsed value sits: `begin` is before its first byte, `end` after its last.
struct TextSpan {
  TextPoint begin;
  TextPoint end;

  bool operator==(const TextSpan&) const = default;
};

enum class Kind : std::uint8_t {
  null,
  boolean,
  unsigned_integer,  // every non-negative integer
  signed_integer,    // negative integers only
  floating,
  string,
  array,
  object,
};

// How an object is written. Records and parsed objects keep the order their
// members were declared in; a generic map keeps one member per key, in ascending
// bytewise key order.
enum class MemberOrder : std::uint8_t { declared, sorted };

class Value;
struct Member;
using Array = std::vector<Value>;
using Members = std::vector<Member>;

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        data_ = static_cast<std::int64_t>(i);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(i);
  }
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array items) : data_(std::move(items)) {}

  static Value array(std::initializer_list<Value> items = {});
  // An object written in declared order; `members` may repeat keys.
  static Value object(std::initializer_list<std::pair<std::string_view, Value>> members = {});
  // A generic map: one member per key, written in ascending bytewise key order.
  static Value map(std::initializer_list<std::pair<std::string_view, Value>> members = {});

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_number() const;
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  std::optional<bool> as_bool() const;
  // Non-negative integers only (a float never converts).
  std::optional<std::uint64_t> as_u64() const;
  // Integers that fit in an i64.
  std::optional<std::int64_t> as_i64() const;
  // Any number.
  std::optional<double> as_f64() const;
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  std::string* as_string() { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  Array* as_array() { return std::get_if<Array>(&data_); }
  const Members* as_object() const { return std::get_if<Members>(&data_); }
  Members* as_object() { return std::get_if<Members>(&data_); }

  MemberOrder member_order() const { return order_; }
  // Calls `f` with what the value holds: std::monostate (null), bool, std::uint64_t,
  // std::int64_t, double, std::string, Array or Members.
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit(std::forward<F>(f), data_);
  }

  // Objects: appends a member (a declared-order object keeps repeated keys; a map
  // replaces the value of an existing key). Returns the stored value. A value that
  // is not an object becomes an empty declared-order object first.
  Value& push(std::string key, Value value);
  // Objects: replaces the value of the first member named `key`, or appends one.
  Value& insert(std::string key, Value value);
  // Objects: the first member named `key`, or null when there is none.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  // Arrays: appends an element and returns it. A value that is not an array
  // becomes an empty one first.
  Value& push_back(Value value);
  // Arrays and objects: the number of elements or members; 0 for anything else.
  std::size_t size() const;
  // Arrays: element `index`, or null when out of range or not an array.
  const Value* at(std::size_t index) const;

  // Where the value was read from; unknown points for values built in code.
  const TextSpan& span() const { return span_; }
  void set_span(TextSpan span) { span_ = span; }

  // Same kind and same content; positions and member order mode are ignored,
  // members compare in sequence. Floats compare as IEEE doubles.
  friend bool operator==(const Value& a, const Value& b);

 private:
  using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string,
                            Array, Members>;

  Data data_;
  TextSpan span_;
  MemberOrder order_ = MemberOrder::declared;
};

struct Member {
  std::string key;
  Value value;
  // The point just before the ':' that follows the key; a repeated record field
  // is reported here, where serde_json stops reading when it notices.
  TextPoint colon;

  friend bool operator==(const Member& a, const Member& b) {
    return a.key == b.key && a.value == b.value;
  }
};

// Drops the text positions of a value and everything inside it, so it reads as a
// value built in code.
void forget_positions(Value& value);


}  // namespace kova::json
