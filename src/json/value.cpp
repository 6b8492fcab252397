/*
 * Builds, searches and changes a tree of values whose kind is simply the active alternative of one
 * variant. Readers answer a kind mismatch with an empty result, while push and push_back discard
 * the mismatched content and start an empty container. Sorted objects rely on push for their
 * order, because its binary search assumes the members are already ascending.
 */
#include "json/value.h"

#include <algorithm>
#include <limits>

namespace kova::json {

Value Value::array(std::initializer_list<Value> items) { return Value(Array(items)); }

Value Value::object(std::initializer_list<std::pair<std::string_view, Value>> members) {
  Value v;
  v.data_ = Members{};
  for (const auto& [key, value] : members) v.push(std::string(key), value);
  return v;
}

Value Value::map(std::initializer_list<std::pair<std::string_view, Value>> members) {
  Value v;
  v.data_ = Members{};
  // Must be set before the first push, which chooses sorted insertion by it. Pushing b=1, a=2, b=3
  // leaves a=2, b=3.
  v.order_ = MemberOrder::sorted;
  for (const auto& [key, value] : members) v.push(std::string(key), value);
  return v;
}

bool Value::is_number() const {
  const Kind k = kind();
  return k == Kind::unsigned_integer || k == Kind::signed_integer || k == Kind::floating;
}

std::optional<bool> Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) {
    // Compared as unsigned, before the cast: 9223372036854775807 passes, and one more yields
    // nullopt.
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*u);
    }
    return std::nullopt;
  }
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&data_)) return *d;
  return std::nullopt;
}

Value& Value::push(std::string key, Value value) {
  if (!is_object()) data_ = Members{};
  Members& members = std::get<Members>(data_);
  if (order_ == MemberOrder::sorted) {
    // Finds the first key not less than the new one, which is either its match or the place where
    // it keeps the order.
    auto at = std::lower_bound(members.begin(), members.end(), key,
                               [](const Member& m, const std::string& k) { return m.key < k; });
    if (at != members.end() && at->key == key) {
      at->value = std::move(value);
      return at->value;
    }
    return members.insert(at, Member{std::move(key), std::move(value), {}})->value;
  }
  members.push_back(Member{std::move(key), std::move(value), {}});
  // The reference lasts only until the member vector next grows or shifts, so it should not be
  // held across another push.
  return members.back().value;
}

Value& Value::insert(std::string key, Value value) {
  // Only the first match changes: inserting a=9 into a=1, a=2 gives a=9, a=2.
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  return push(std::move(key), std::move(value));
}

const Value* Value::find(std::string_view key) const {
  const Members* members = as_object();
  if (!members) return nullptr;
  for (const Member& m : *members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  // as_const selects the const overload; without it this function would call itself forever.
  return const_cast<Value*>(std::as_const(*this).find(key));
}

Value& Value::push_back(Value value) {
  if (!is_array()) data_ = Array{};
  Array& items = std::get<Array>(data_);
  items.push_back(std::move(value));
  return items.back();
}

std::size_t Value::size() const {
  if (const Array* items = as_array()) return items->size();
  if (const Members* members = as_object()) return members->size();
  return 0;
}

const Value* Value::at(std::size_t index) const {
  const Array* items = as_array();
  if (!items || index >= items->size()) return nullptr;
  return &(*items)[index];
}

// The alternative counts as well as the number, so integer 1 and float 1.0 differ, and a value
// holding NaN is unequal to itself.
bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

void forget_positions(Value& value) {
  value.set_span({});
  if (Array* items = value.as_array()) {
    for (Value& item : *items) forget_positions(item);
  } else if (Members* members = value.as_object()) {
    for (Member& m : *members) {
      // This point sits in the member, outside its value, so the recursive call would not clear
      // it.
      m.colon = {};
      forget_positions(m.value);
    }
  }
}

}  // namespace kova::json
