#pragma once
// Externally tagged unions: a std::variant whose JSON form names the alternative
// outside its members (serde's default enum form, read as serde_json reads a Value).
// A unit alternative is its name as a string, or {"name": null}; an alternative with
// members is {"name": {members}} or, positionally, {"name": [values in field order]}.
// A wrapping alternative (a `Payload` type and a `payload` member) holds one whole
// value under its name: {"name": <the payload's own form>}.
//
//   struct Stop { static constexpr std::string_view json_variant = "stop"; };
//   struct Go {
//     static constexpr std::string_view json_variant = "go";
//     std::uint32_t speed = 0;
//     static auto json_record() { return json::record<Go>("Go", json::field("speed", &Go::speed));
//     }
//   };
//   using Move = std::variant<Stop, Go>;
//   template <> struct kova::json::ExternallyTagged<Move> {
//     static constexpr std::string_view name = "Move";
//   };
//
// Refusals, in serde_json's words: neither a string nor an object is "expected
// string or map"; an object with no member or more than one is "invalid value: map,
// expected map with a single key"; a name outside the alternatives is "unknown
// variant" listing them in declared order; a unit alternative holding anything but
// null is "expected unit"; an alternative with members given as a bare name or with
// anything but an object or an array is "expected struct variant"; a wrapping
// alternative given as a bare name is "expected newtype variant", its payload is
// judged by the payload's own reader (so null is refused where the payload is a record).
#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/decode_error.h"
#include "json/enumeration.h"
#include "json/record.h"

namespace kova::json {

template <class V>
struct ExternallyTagged;

template <class A>
concept ExternalAlternative = requires {
  { A::json_variant } -> std::convertible_to<std::string_view>;
};

template <class A>
concept WrappingAlternative = requires(A a) {
  typename A::Payload;
  { a.payload } -> std::convertible_to<const typename A::Payload&>;
};

namespace detail {

// The alternative's name and, for the object form, the value under it (nullptr for
// the bare-name form).
struct NamedVariant {
  std::size_t index = 0;
  const Value* payload = nullptr;
};
Decoded<NamedVariant> external_variant(const Value& v, const std::string_view* names,
                                       std::size_t count);

DecodeError unit_variant_given_for_struct();
DecodeError unit_variant_given_for_newtype();

template <class A>
Decoded<A> decode_external_alternative(const Value* payload) {
  if constexpr (WrappingAlternative<A>) {
    if (!payload) return std::unexpected(unit_variant_given_for_newtype());
    auto inner = Codec<typename A::Payload>::decode(*payload);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return A{std::move(*inner)};
  } else if constexpr (DeclaredRecord<A>) {
    if (!payload) return std::unexpected(unit_variant_given_for_struct());
    if (!payload->is_object() && !payload->is_array())
      return std::unexpected(invalid_type(*payload, "struct variant"));
    return Codec<A>::decode(*payload);
  } else {
    if (payload && !payload->is_null()) return std::unexpected(invalid_type(*payload, "unit"));
    return A{};
  }
}

}  // namespace detail

template <ExternalAlternative... A>
requires requires { ExternallyTagged<std::variant<A...>>::name; }
struct Codec<std::variant<A...>> {
  using Union = std::variant<A...>;

  static Decoded<Union> decode(const Value& v) {
    constexpr std::array<std::string_view, sizeof...(A)> names{A::json_variant...};
    auto named = detail::external_variant(v, names.data(), names.size());
    if (!named) return std::unexpected(std::move(named.error()));
    return decode_at(*named, std::index_sequence_for<A...>());
  }

  // A unit alternative writes as its name, one with members as {"name": {...}}.
  static Value encode(const Union& u) {
    return std::visit(
        [](const auto& alternative) {
          using Alternative = std::remove_cvref_t<decltype(alternative)>;
          if constexpr (WrappingAlternative<Alternative>) {
            Value out = Value::object();
            out.as_object()->push_back(
                Member{std::string(Alternative::json_variant),
                       Codec<typename Alternative::Payload>::encode(alternative.payload),
                       {}});
            return out;
          } else if constexpr (DeclaredRecord<Alternative>) {
            Value out = Value::object();
            out.as_object()->push_back(Member{std::string(Alternative::json_variant),
                                              Codec<Alternative>::encode(alternative),
                                              {}});
            return out;
          } else {
            return Value(Alternative::json_variant);
          }
        },
        u);
  }

 private:
  template <std::size_t... I>
  static Decoded<Union> decode_at(const detail::NamedVariant& named, std::index_sequence<I...>) {
    Decoded<Union> out = std::unexpected(DecodeError{});
    [[maybe_unused]] auto try_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
      if (K != named.index) return false;
      using Alternative = std::variant_alternative_t<K, Union>;
      auto decoded = detail::decode_external_alternative<Alternative>(named.payload);
      if (decoded) {
        out = Union(std::in_place_index<K>, std::move(*decoded));
      } else {
        out = std::unexpected(std::move(decoded.error()));
      }
      return true;
    };
    static_cast<void>((try_one(std::integral_constant<std::size_t, I>()) || ...));
    return out;
  }
};

}  // namespace kova::json
