#pragma once
// Codec<T> turns a Value into a T and back. It is defined here for bool, the
// fixed-size integers, float, double, std::string, std::optional, std::vector,
// std::map<std::string, T> and Value itself; enumerations (enumeration.h) and
// records (record.h) add theirs. A subsystem with a type of its own specialises it:
//
//   template <> struct kova::json::Codec<Hotkey> {
//     static Decoded<Hotkey> decode(const Value& v) {
//       auto text = decode_as<std::string>(v);
//       if (!text) return std::unexpected(text.error());
//       if (auto key = Hotkey::parse(*text)) return *key;
//       return std::unexpected(invalid_value(v, "a hotkey such as \"Ctrl+Alt+K\""));
//     }
//     static Value encode(const Hotkey& key) { return Value(key.text()); }
//   };
//
// Refusals use the helpers of decode_error.h so they carry serde_json's texts
// and point where serde_json would.
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/decode_error.h"
#include "json/value.h"

namespace kova::json {

template <class T>
struct Codec;

template <class T>
concept Decodable = requires(const Value& v) {
  { Codec<T>::decode(v) } -> std::same_as<Decoded<T>>;
};

template <class T>
concept Encodable = requires(const T& t) {
  { Codec<T>::encode(t) } -> std::same_as<Value>;
};

template <Decodable T>
Decoded<T> decode_as(const Value& v) {
  return Codec<T>::decode(v);
}

template <Encodable T>
Value encode_as(const T& t) {
  return Codec<T>::encode(t);
}

namespace detail {

template <class T>
concept FixedInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                       !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                       !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

// serde's names for the primitive it expected: u8 ... u64, i8 ... i64.
template <FixedInteger T>
constexpr const char* integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

// The f32 whose shortest text is the same as the float's, so 0.1f writes as 0.1.
double widen_float(float f);

}  // namespace detail

template <>
struct Codec<bool> {
  static Decoded<bool> decode(const Value& v) {
    if (auto b = v.as_bool()) return *b;
    return std::unexpected(invalid_type(v, "a boolean"));
  }
  static Value encode(bool b) { return Value(b); }
};

template <detail::FixedInteger T>
struct Codec<T> {
  static Decoded<T> decode(const Value& v) {
    constexpr const char* name = detail::integer_name<T>();
    switch (v.kind()) {
      case Kind::unsigned_integer: {
        const std::uint64_t u = *v.as_u64();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          return static_cast<T>(u);
        }
        return std::unexpected(invalid_value(v, name));
      }
      case Kind::signed_integer: {
        const std::int64_t i = *v.as_i64();
        if constexpr (std::is_signed_v<T>) {
          if (i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
            return static_cast<T>(i);
          }
        }
        return std::unexpected(invalid_value(v, name));
      }
      default:
        return std::unexpected(invalid_type(v, name));
    }
  }
  static Value encode(T t) { return Value(t); }
};

template <>
struct Codec<double> {
  static Decoded<double> decode(const Value& v) {
    if (auto d = v.as_f64()) return *d;
    return std::unexpected(invalid_type(v, "f64"));
  }
  static Value encode(double d) { return Value(d); }
};

template <>
struct Codec<float> {
  static Decoded<float> decode(const Value& v) {
    if (auto d = v.as_f64()) return static_cast<float>(*d);
    return std::unexpected(invalid_type(v, "f32"));
  }
  static Value encode(float f) { return Value(detail::widen_float(f)); }
};

template <>
struct Codec<std::string> {
  static Decoded<std::string> decode(const Value& v) {
    if (const std::string* s = v.as_string()) return *s;
    return std::unexpected(invalid_type(v, "a string"));
  }
  static Value encode(const std::string& s) { return Value(s); }
};

// Kept as read, positions included.
template <>
struct Codec<Value> {
  static Decoded<Value> decode(const Value& v) { return v; }
  static Value encode(const Value& v) { return v; }
};

// null reads as nullopt; nullopt writes as null.
template <Decodable T>
struct Codec<std::optional<T>> {
  static Decoded<std::optional<T>> decode(const Value& v) {
    if (v.is_null()) return std::optional<T>();
    auto inner = Codec<T>::decode(v);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
  static Value encode(const std::optional<T>& o) { return o ? Codec<T>::encode(*o) : Value(); }
};

template <Decodable T>
struct Codec<std::vector<T>> {
  static Decoded<std::vector<T>> decode(const Value& v) {
    const Array* items = v.as_array();
    if (!items) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(items->size());
    for (const Value& item : *items) {
      auto decoded = Codec<T>::decode(item);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      out.push_back(std::move(*decoded));
    }
    return out;
  }
  static Value encode(const std::vector<T>& items) {
    Array out;
    out.reserve(items.size());
    for (const T& item : items) out.push_back(Codec<T>::encode(item));
    return Value(std::move(out));
  }
};

// A repeated key keeps its last value; written as a sorted map.
template <Decodable T>
struct Codec<std::map<std::string, T>> {
  static Decoded<std::map<std::string, T>> decode(const Value& v) {
    const Members* members = v.as_object();
    if (!members) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (const Member& m : *members) {
      auto decoded = Codec<T>::decode(m.value);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      out.insert_or_assign(m.key, std::move(*decoded));
    }
    return out;
  }
  static Value encode(const std::map<std::string, T>& map) {
    Value out = Value::map();
    Members& members = *out.as_object();
    members.reserve(map.size());
    // std::map iterates in bytewise key order already.
    for (const auto& [key, value] : map)
      members.push_back(Member{key, Codec<T>::encode(value), {}});
    return out;
  }
};

}  // namespace kova::json
