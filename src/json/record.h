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
#include <string>
#include <string_view>
#include <tuple>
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
  std::string_view key;
  M T::*member;
  Fallback fallback;
  std::string_view alias = {};  // a second key the field is read under

  bool named(std::string_view k) const { return k == key || (!alias.empty() && k == alias); }
};

template <class T, class... Fields>
struct RecordLayout {
  std::string_view name;  // shown as "struct <name>" in messages
  std::tuple<Fields...> fields;
  bool deny_unknown = false;
};

template <class Target, class... Fields>
RecordLayout<Target, Fields...> record(std::string_view name, Fields... fields) {
  return {name, std::tuple<Fields...>(std::move(fields)...), false};
}

// A record whose object form refuses keys it does not declare.
template <class Target, class... Fields>
RecordLayout<Target, Fields...> strict_record(std::string_view name, Fields... fields) {
  return {name, std::tuple<Fields...>(std::move(fields)...), true};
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

// Every key a layout reads, each field's alias right after its key.
template <class Layout, std::size_t... I>
std::vector<std::string_view> declared_keys(const Layout& layout, std::index_sequence<I...>) {
  std::vector<std::string_view> keys;
  [[maybe_unused]] auto add = [&](const auto& f) {
    keys.push_back(f.key);
    if (!f.alias.empty()) keys.push_back(f.alias);
  };
  (add(std::get<I>(layout.fields)), ...);
  return keys;
}
// "invalid length N, expected <expected>"
std::string invalid_length_message(std::size_t length, std::string_view expected);

// Reads one record from an object or an array, in serde_json's order of checks.
template <class Target, class Layout, std::size_t... I>
Decoded<Target> decode_record(const Value& v, const Layout& layout, std::index_sequence<I...>) {
  constexpr std::size_t count = sizeof...(I);
  Target out{};
  std::optional<DecodeError> failure;

  [[maybe_unused]] auto read_into = [&](const auto& f, const Value& item) {
    using M = typename traits_of<decltype(f)>::member;
    auto decoded = Codec<M>::decode(item);
    if (!decoded) {
      failure = std::move(decoded.error());
      return false;
    }
    out.*f.member = std::move(*decoded);
    return true;
  };

  // Fills a field absent from an object; false when the field is required.
  [[maybe_unused]] auto fill_absent = [&](const auto& f) {
    using Traits = traits_of<decltype(f)>;
    if constexpr (Traits::has_fallback) {
      out.*f.member = f.fallback;
      return true;
    } else if constexpr (Traits::object_only) {
      out.*f.member = f.fallback.value;
      return true;
    } else if constexpr (Traits::optional) {
      out.*f.member = std::nullopt;
      return true;
    } else {
      return false;
    }
  };

  if (const Members* members = v.as_object()) {
    [[maybe_unused]] std::array<bool, count> seen{};
    for (const Member& m : *members) {
      [[maybe_unused]] auto try_field = [&](const auto& f, bool& was_seen) {
        if (!f.named(m.key)) return false;
        if (was_seen) {
          failure = DecodeError{duplicate_field_message(f.key), m.colon};
        } else if (read_into(f, m.value)) {
          was_seen = true;
        }
        return true;
      };
      const bool declared = (try_field(std::get<I>(layout.fields), seen[I]) || ...);
      if (!declared && layout.deny_unknown)
        failure = DecodeError{unknown_field_message(m.key, declared_keys(layout, std::index_sequence<I...>())), m.colon};
      if (failure) return std::unexpected(std::move(*failure));
    }
    [[maybe_unused]] auto settle = [&](const auto& f, bool was_seen) {
      if (was_seen || fill_absent(f)) return true;
      failure = DecodeError{missing_field_message(f.key), point_after(v)};
      return false;
    };
    static_cast<void>((settle(std::get<I>(layout.fields), seen[I]) && ...));
    if (failure) return std::unexpected(std::move(*failure));
    return out;
  }

  if (const Array* items = v.as_array()) {
    // Only fields with a fallback may be left out at the end of the array.
    [[maybe_unused]] auto take = [&](const auto& f, std::size_t index) {
      if (index < items->size()) return read_into(f, (*items)[index]);
      if constexpr (traits_of<decltype(f)>::has_fallback) {
        out.*f.member = f.fallback;
        return true;
      } else {
        failure = DecodeError{invalid_length_message(index, layout.name, count), point_after(v)};
        return false;
      }
    };
    static_cast<void>((take(std::get<I>(layout.fields), I) && ...));
    if (failure) return std::unexpected(std::move(*failure));
    if (items->size() > count) {
      if (!v.span().begin.known()) {
        return std::unexpected(DecodeError{invalid_length_message(items->size(), "fewer elements in array"), {}});
      }
      return std::unexpected(DecodeError{"trailing characters", point_peeking((*items)[count])});
    }
    return out;
  }

  std::string expected = "struct ";
  expected.append(layout.name);
  return std::unexpected(invalid_type(v, expected));
}

template <class Target, class Layout, std::size_t... I>
Value encode_record(const Target& t, const Layout& layout, std::index_sequence<I...>) {
  Value out = Value::object();
  Members& members = *out.as_object();
  members.reserve(sizeof...(I));
  [[maybe_unused]] auto put = [&](const auto& f) {
    using M = typename traits_of<decltype(f)>::member;
    members.push_back(Member{std::string(f.key), Codec<M>::encode(t.*f.member), {}});
  };
  (put(std::get<I>(layout.fields)), ...);
  return out;
}

template <class Layout>
struct field_count;
template <class T, class... Fields>
struct field_count<RecordLayout<T, Fields...>>
    : std::integral_constant<std::size_t, sizeof...(Fields)> {};

}  // namespace detail

template <DeclaredRecord T>
struct Codec<T> {
  static Decoded<T> decode(const Value& v) {
    const auto layout = Record<T>::layout();
    constexpr std::size_t count = detail::field_count<std::remove_cvref_t<decltype(layout)>>::value;
    return detail::decode_record<T>(v, layout, std::make_index_sequence<count>());
  }
  static Value encode(const T& t) {
    const auto layout = Record<T>::layout();
    constexpr std::size_t count = detail::field_count<std::remove_cvref_t<decltype(layout)>>::value;
    return detail::encode_record(t, layout, std::make_index_sequence<count>());
  }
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
