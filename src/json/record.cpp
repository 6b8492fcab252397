/*
 * Decodes and encodes records through tables of untyped slots, so the loops here know no member's
 * type. The value's kind picks the object or array form, and each form hands the raw target
 * pointer to the steps of its slots. The shape must therefore have been built for the target's own
 * type and for the direction in use. Decoding stops at the first refusal and leaves the target
 * partly filled, which decode_record handles by dropping its local copy.
 */
#include "json/record.h"

#include <algorithm>
#include <charconv>

namespace kova::json::detail {
namespace {

void append_count(std::string& out, std::size_t n) {
  // A 64-bit count has at most 20 digits, so the conversion cannot run out of room. to_chars
  // writes no terminator, hence the append by pointer range.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

// Every key a record reads, each field's alias right after its key.
std::vector<std::string_view> declared_keys(const RecordShape& shape) {
  std::vector<std::string_view> keys;
  for (const FieldSlot& slot : shape.slots) {
    keys.push_back(slot.key);
    if (!slot.alias.empty()) keys.push_back(slot.alias);
  }
  return keys;
}

std::optional<DecodeError> decode_object(const Value& v, const Members& members, void* target,
                                         const RecordShape& shape) {
  const std::span<const FieldSlot> slots = shape.slots;
  // Marks go by slot, not by key, so a field's key and its alias share one mark.
  std::vector<bool> seen(slots.size(), false);
  for (const Member& m : members) {
    const auto slot = std::find_if(slots.begin(), slots.end(), [&](const FieldSlot& s) { return s.named(m.key); });
    if (slot == slots.end()) {
      if (shape.deny_unknown) return DecodeError{unknown_field_message(m.key, declared_keys(shape)), m.colon};
      continue;
    }
    const auto index = static_cast<std::size_t>(slot - slots.begin());
    // Checked before the read, so a repeat is refused even when its value is bad. The message
    // names the slot's own key: with key "a" and alias "b", {"a":1,"b":2} reports `a`.
    if (seen[index]) return DecodeError{duplicate_field_message(slot->key), m.colon};
    if (auto failure = slot->steps->read(slot->member, target, m.value)) return failure;
    seen[index] = true;
  }
  // The first absent member without a fallback, in declaration order, is the one missing.
  for (std::size_t index = 0; index < slots.size(); ++index) {
    if (seen[index]) continue;
    // In a read table a null fill_absent marks a required field, so this test must come before the
    // call below.
    if (!slots[index].steps->fill_absent) return DecodeError{missing_field_message(slots[index].key), point_after(v)};
    slots[index].steps->fill_absent(slots[index].field, target);
  }
  return std::nullopt;
}

// Only members with a fallback may be left out at the end of the array.
std::optional<DecodeError> decode_array(const Value& v, const Array& items, void* target, const RecordShape& shape) {
  const std::span<const FieldSlot> slots = shape.slots;
  for (std::size_t index = 0; index < slots.size(); ++index) {
    const FieldSlot& slot = slots[index];
    if (index < items.size()) {
      if (auto failure = slot.steps->read(slot.member, target, items[index])) return failure;
    } else if (slot.steps->fallback_in_arrays) {
      // Takes the whole field, which holds the fallback, where read takes only the member pointer.
      slot.steps->fill_absent(slot.field, target);
    } else {
      // The length is the failing slot's position, not the item count. With one item, a fallback
      // in slot 1 and none in slot 2, it reports 2.
      return DecodeError{invalid_length_message(index, shape.name, slots.size()), point_after(v)};
    }
  }
  // Surplus is looked at only after the declared slots are read, so a bad element among them is
  // reported first.
  if (items.size() <= slots.size()) return std::nullopt;
  if (!v.span().begin.known())
    return DecodeError{invalid_length_message(items.size(), "fewer elements in array"), {}};
  return DecodeError{"trailing characters", point_peeking(items[slots.size()])};
}

}  // namespace

std::optional<DecodeError> decode_fields(const Value& v, void* target, const RecordShape& shape) {
  if (const Members* members = v.as_object()) return decode_object(v, *members, target, shape);
  if (const Array* items = v.as_array()) return decode_array(v, *items, target, shape);
  std::string expected = "struct ";
  expected.append(shape.name);
  return invalid_type(v, expected);
}

Value encode_fields(const void* source, const RecordShape& shape) {
  Value out = Value::object();
  // The dereference relies on the value having just been made an object; for other kinds as_object
  // returns null.
  Members& members = *out.as_object();
  members.reserve(shape.slots.size());
  for (const FieldSlot& slot : shape.slots)
    members.push_back(Member{std::string(slot.key), slot.steps->write(slot.member, source), {}});
  return out;
}

std::string duplicate_field_message(std::string_view key) {
  std::string out = "duplicate field `";
  out.append(key);
  return out + "`";
}

std::string missing_field_message(std::string_view key) {
  std::string out = "missing field `";
  out.append(key);
  return out + "`";
}

std::string invalid_length_message(std::size_t length, std::string_view record,
                                   std::size_t fields) {
  std::string out = "invalid length ";
  append_count(out, length);
  out.append(", expected struct ");
  out.append(record);
  out.append(" with ");
  append_count(out, fields);
  out.append(fields == 1 ? " element" : " elements");
  return out;
}

// serde's wording for the expected keys: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string unknown_field_message(std::string_view key, const std::vector<std::string_view>& fields) {
  std::string out = "unknown field `";
  out.append(key);
  out.append("`, ");
  if (fields.size() == 0) return out + "there are no fields";
  out.append("expected ");
  // Aliases count as keys, so a single field "a" with alias "b" gives "expected `a` or `b`".
  if (fields.size() > 2) out.append("one of ");
  std::size_t index = 0;
  for (std::string_view f : fields) {
    if (index > 0) out.append(fields.size() == 2 ? " or " : ", ");
    out.append("`").append(f).append("`");
    ++index;
  }
  return out;
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  std::string out = "invalid length ";
  append_count(out, length);
  out.append(", expected ");
  out.append(expected);
  return out;
}

}  // namespace kova::json::detail
