#pragma once
// Enumerations read and written as one of their declared string variants:
//
//   enum class Theme { light, dark, system };
//   template <> struct kova::json::Enum<Theme> {
//     static constexpr std::pair<std::string_view, Theme> variants[] = {
//         {"light", Theme::light}, {"dark", Theme::dark}, {"system", Theme::system}};
//   };
//
// An unknown string reads as serde_json words it: "unknown variant `dim`, expected
// one of `light`, `dark`, `system`" (or "expected `a` or `b`" for two variants).
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/codec.h"

namespace kova::json {

template <class E>
struct Enum;

template <class E>
concept DeclaredEnum = std::is_enum_v<E> && requires {
  { Enum<E>::variants[0].first } -> std::convertible_to<std::string_view>;
  { Enum<E>::variants[0].second } -> std::convertible_to<E>;
};

namespace detail {

// The position of the variant `v` names among `names`, read as serde_json reads a
// unit variant: a string, or an object holding one member `{"variant": null}`.
Decoded<std::size_t> variant_index(const Value& v, const std::string_view* names,
                                   std::size_t count);

}  // namespace detail

template <DeclaredEnum E>
struct Codec<E> {
  static Decoded<E> decode(const Value& v) {
    constexpr std::size_t count = std::extent_v<decltype(Enum<E>::variants)>;
    std::string_view names[count];
    for (std::size_t k = 0; k < count; ++k) names[k] = Enum<E>::variants[k].first;
    auto index = detail::variant_index(v, names, count);
    if (!index) return std::unexpected(std::move(index.error()));
    return Enum<E>::variants[*index].second;
  }

  // A value outside the declared variants writes as null.
  static Value encode(E e) {
    for (const auto& [name, value] : Enum<E>::variants) {
      if (value == e) return Value(name);
    }
    return Value();
  }
};

}  // namespace kova::json
