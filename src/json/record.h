#pragma once
// Records: C++ structs whose JSON fields are declared once, in declaration order,
// giving decode (object or positional array form) and encode (object in that order).
//
//   struct Window {
//     std::string title;
//     std::uint32_t width = 0;
//     std::optional<std::string> icon;
//     bool visible = true;
//
//     static auto json_record() {
//       using namespace kova::json;
//       return record<Window>("Window",
//                             field("title", &Window::title),
//                             field("width", &Window::width),
//                             optional_field("icon", &Window::icon),
//                             field_or("visible", &Window::visible, true));
//     }
//   };
//
// A type that should not know about JSON gets the same from a specialisation:
//   template <> struct kova::json::Record<Window> {
//     static auto layout() { return record<Window>("Window", field(...), ...); }
//   };
//
// Reading follows serde_json's derived structs, texts and points included:
// - object form: unknown keys are ignored; a known key seen twice is "duplicate
//   field `k`"; the first absent required field in declaration order is "missing
//   field `k`"; std::optional fields read absent (or null) as nullopt; field_or
//   fields read absent as their fallback.
// - positional form: an array of the fields in declaration order; a short array is
//   "invalid length N, expected struct X with M elements" unless the fields past
//   its end all have fallbacks; a long one is "trailing characters" in a parsed text
//   and "invalid length N, expected fewer elements in array" in a value without
//   positions (serde_json's from_value).
// - strict_record refuses keys it does not declare: "unknown field `x`, expected one
//   of `a`, `b`, `c`" (serde's deny_unknown_fields), reported where the key ends.
// - an aliased field (`aliased(field(...), "older_key")`) is also read under a second
//   key; either key counts once, so giving both is "duplicate field `<key>`". It is
//   written under its own key.
// - object_field_or: an object may leave the member out (it reads as the fallback);
//   the array form must carry it in its place.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/codec.h"
#include "json/enumeration.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace kova::json {

// A field with no fallback: required unless its type is std::optional.
struct Required {};
// The fallback of a field that an object may leave out but an array must carry.
template <class M>
struct ObjectFallback {
  M value;
};

template <class T, class M, class Fallback = Required>
struct Field {
  using target = T;  // the class that declares the member: the record or a base of it
  std::string_view key;
  M T::*member;
  Fallback fallback;
  std::string_view alias = {};  // a second key the field is read under
};

// The fields of a layout, each a base of its own. A flat aggregate rather than a
// std::tuple: a tuple's recursive layers give every record dozens of constructors,
// assignments and destructors to compile.
template <std::size_t I, class F>
struct FieldEntry {
  F field;
};
template <class Indices, class... Fields>
struct FieldList;
template <std::size_t... I, class... Fields>
struct FieldList<std::index_sequence<I...>, Fields...> : FieldEntry<I, Fields>... {
  // Calls `use` with every field, in declaration order.
  template <class F>
  decltype(auto) apply(F&& use) const {
    return use(static_cast<const FieldEntry<I, Fields>&>(*this).field...);
  }
};

template <class T, class... Fields>
struct RecordLayout {
  using target = T;
  std::string_view name;  // shown as "struct <name>" in messages
  FieldList<std::index_sequence_for<Fields...>, Fields...> fields;
  bool deny_unknown = false;
};

template <class Target, class... Fields>
RecordLayout<Target, Fields...> record(std::string_view name, Fields... fields) {
  return {name, {{std::move(fields)}...}, false};
}

// A record whose object form refuses keys it does not declare.
template <class Target, class... Fields>
RecordLayout<Target, Fields...> strict_record(std::string_view name, Fields... fields) {
  return {name, {{std::move(fields)}...}, true};
}

template <class T, class M>
Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member, {}};
}

// A member an object may leave out (it then reads as `fallback`) but the array form
// must carry in its place.
template <class T, class M>
Field<T, M, ObjectFallback<M>> object_field_or(std::string_view key, M T::*member, std::type_identity_t<M> fallback) {
  return {key, member, {std::move(fallback)}};
}


// A std::optional member: absent or null reads as nullopt, nullopt writes as null.
template <class T, class M>
Field<T, std::optional<M>> optional_field(std::string_view key, std::optional<M> T::*member) {
  return {key, member, {}};
}

// A member that reads as `fallback` when absent (a present null is still refused
// unless the type accepts it).
template <class T, class M>
Field<T, M, M> field_or(std::string_view key, M T::*member, std::type_identity_t<M> fallback) {
  return {key, member, std::move(fallback)};
}

// The same field, also read under the key `older`.
template <class T, class M, class Fallback>
Field<T, M, Fallback> aliased(Field<T, M, Fallback> f, std::string_view older) {
  f.alias = older;
  return f;
}

template <class T>
struct Record {};

template <class T>
requires requires { T::json_record(); }
struct Record<T> {
  static auto layout() { return T::json_record(); }
};

template <class T>
concept DeclaredRecord = requires {
  Record<T>::layout();
};

namespace detail {

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};

template <class F>
struct field_traits;
template <class F>
struct is_object_fallback : std::false_type {};
template <class M>
struct is_object_fallback<ObjectFallback<M>> : std::true_type {};

template <class T, class M, class Fallback>
struct field_traits<Field<T, M, Fallback>> {
  using member = M;
  static constexpr bool object_only = is_object_fallback<Fallback>::value;
  // A fallback used in both forms.
  static constexpr bool has_fallback = !std::is_same_v<Fallback, Required> && !object_only;
  static constexpr bool optional = is_optional<M>::value;
};
template <class F>
using traits_of = field_traits<std::remove_cvref_t<F>>;

std::string duplicate_field_message(std::string_view key);
std::string missing_field_message(std::string_view key);
std::string invalid_length_message(std::size_t length, std::string_view record, std::size_t fields);
std::string unknown_field_message(std::string_view key, const std::vector<std::string_view>& fields);
// "invalid length N, expected <expected>"
std::string invalid_length_message(std::size_t length, std::string_view expected);

// What a table of slots is for: a record that is only read, or only written, needs no
// codec of its members for the other direction.
enum class Direction { read, write };

// The steps of one field type in one direction: constant data, no code of its own.
struct FieldSteps {
  // Reads `item` into the member of `target`; the refusal when it is not one.
  std::optional<DecodeError> (*read)(const void* member, void* target, const Value& item);
  // Gives an absent member its fallback (or nullopt); null when the member is required.
  void (*fill_absent)(const void* field, void* target);
  // The array form may end before this member (it has a fallback in both forms).
  bool fallback_in_arrays;
  Value (*write)(const void* member, const void* source);
};

// A field seen without its type. A record's object and array forms are read and
// written by one loop over its fields (record.cpp), compiled once for every record:
// each member type adds only its `FieldSteps` (shared by the record's members of that
// type), instead of every record expanding every field into a decoder of its own.
struct FieldSlot {
  std::string_view key;
  std::string_view alias;
  const void* member;  // the field's `M T::*`
  const void* field;   // the Field itself (its fallback)
  const FieldSteps* steps;

  bool named(std::string_view k) const { return k == key || (!alias.empty() && k == alias); }
};

struct RecordShape {
  std::string_view name;  // shown as "struct <name>" in messages
  std::span<const FieldSlot> slots;
  bool deny_unknown = false;
};

// Reads the fields of `shape` from an object or an array into `target`, in
// serde_json's order of checks; the refusal when the value is not that record.
std::optional<DecodeError> decode_fields(const Value& v, void* target, const RecordShape& shape);
// The object form of `source`, its fields in declaration order.
Value encode_fields(const void* source, const RecordShape& shape);

// `Target` is the record, `T` the class that declares the member (Target or a base).
template <class Target, class T, class M>
std::optional<DecodeError> read_member(const void* member, void* target, const Value& item) {
  auto decoded = Codec<M>::decode(item);
  if (!decoded) return std::move(decoded.error());
  static_cast<Target*>(target)->*(*static_cast<M T::* const*>(member)) = std::move(*decoded);
  return std::nullopt;
}

template <class Target, class T, class M>
Value write_member(const void* member, const void* source) {
  return Codec<M>::encode(static_cast<const Target*>(source)->*(*static_cast<M T::* const*>(member)));
}

template <class Target, class F>
void fill_absent_member(const void* field, void* target) {
  using Traits = traits_of<F>;
  const F& f = *static_cast<const F*>(field);
  auto& member = static_cast<Target*>(target)->*f.member;
  if constexpr (Traits::has_fallback) {
    member = f.fallback;
  } else if constexpr (Traits::object_only) {
    member = f.fallback.value;
  } else {
    member = std::nullopt;
  }
}

template <Direction D, class Target, class F>
consteval FieldSteps steps_of() {
  using Traits = traits_of<F>;
  using T = typename F::target;
  using M = typename Traits::member;
  FieldSteps steps{nullptr, nullptr, Traits::has_fallback, nullptr};
  if constexpr (D == Direction::read) {
    steps.read = &read_member<Target, T, M>;
    if constexpr (Traits::has_fallback || Traits::object_only || Traits::optional)
      steps.fill_absent = &fill_absent_member<Target, F>;
  } else {
    steps.write = &write_member<Target, T, M>;
  }
  return steps;
}
template <Direction D, class Target, class F>
inline constexpr FieldSteps kFieldSteps = steps_of<D, Target, F>();

template <Direction D, class Target, class F>
FieldSlot slot_of(const F& f) {
  return {f.key, f.alias, &f.member, &f, &kFieldSteps<D, Target, F>};
}

// The slots of a layout's fields, which point into it: the layout outlives them.
template <Direction D, std::size_t N>
struct RecordSlots {
  template <class T, class... Fields>
  explicit RecordSlots(const RecordLayout<T, Fields...>& layout)
      : slots(layout.fields.apply([](const auto&... f) { return std::array<FieldSlot, N>{slot_of<D, T>(f)...}; })),
        shape{layout.name, slots, layout.deny_unknown} {}
  RecordSlots(const RecordSlots&) = delete;
  RecordSlots& operator=(const RecordSlots&) = delete;

  std::array<FieldSlot, N> slots;
  RecordShape shape;
};

template <class Layout>
struct field_count;
template <class T, class... Fields>
struct field_count<RecordLayout<T, Fields...>> : std::integral_constant<std::size_t, sizeof...(Fields)> {};
template <Direction D, class Layout>
using SlotsOf = RecordSlots<D, field_count<Layout>::value>;

// A layout with its slots for one direction, made once and never moved.
template <Direction D, class Layout>
struct RecordTable {
  using target = typename Layout::target;
  explicit RecordTable(Layout made) : layout(std::move(made)), slots(layout) {}

  Layout layout;
  SlotsOf<D, Layout> slots;
};

// The table of the layout `Make()` returns, for one direction: made at its first use and
// kept for the process, so a decode that runs while the process exits still finds it.
template <Direction D, auto Make>
const auto& kept_table() {
  using Layout = std::remove_cvref_t<decltype(Make())>;
  static const auto* table = new RecordTable<D, Layout>(Make());
  return *table;
}

// Reads one record of the layout `Make()` returns from an object or an array.
template <class Target, auto Make>
Decoded<Target> decode_record(const Value& v) {
  const auto& table = kept_table<Direction::read, Make>();
  static_assert(std::is_same_v<Target, typename std::remove_cvref_t<decltype(table)>::target>,
                "a layout reads its own record");
  Target out{};
  if (auto failure = decode_fields(v, &out, table.slots.shape)) return std::unexpected(std::move(*failure));
  return out;
}

template <auto Make, class Target>
Value encode_record(const Target& t) {
  const auto& table = kept_table<Direction::write, Make>();
  static_assert(std::is_same_v<Target, typename std::remove_cvref_t<decltype(table)>::target>,
                "a layout writes its own record");
  return encode_fields(&t, table.slots.shape);
}

}  // namespace detail

template <DeclaredRecord T>
struct Codec<T> {
  static Decoded<T> decode(const Value& v) { return detail::decode_record<T, &Record<T>::layout>(v); }
  static Value encode(const T& t) { return detail::encode_record<&Record<T>::layout>(t); }
};

// Reads a T from a value. Errors end with " at line L column C" where serde_json
// would point for the same text; values built in code carry no position, so their
// errors are the bare message (as serde_json's from_value reports them).
template <Decodable T>
Result<T> decode(const Value& v) {
  auto decoded = Codec<T>::decode(v);
  if (!decoded) return std::unexpected(to_error(decoded.error()));
  return std::move(*decoded);
}

// parse + decode; a syntax error passes through unchanged. The whole text is read
// before decoding, so a text holding both a syntax error and an earlier mismatch
// reports the syntax error (serde_json, decoding as it reads, reports whichever
// comes first).
template <Decodable T>
Result<T> decode_text(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return decode<T>(*v);
}

// Reads a T from a value as one built in code would be read: positions are dropped
// first, so messages carry none (serde_json's from_value over a parsed document).
template <Decodable T>
Result<T> decode_value(Value v) {
  forget_positions(v);
  return decode<T>(v);
}

template <Encodable T>
Value encode(const T& t) {
  return Codec<T>::encode(t);
}

template <Encodable T>
std::string to_pretty(const T& t) {
  return write_pretty(encode(t));
}

template <Encodable T>
std::string to_compact(const T& t) {
  return write_compact(encode(t));
}

}  // namespace kova::json
