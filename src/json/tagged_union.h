#pragma once
// Internally tagged unions: a std::variant whose JSON form is one object holding a tag
// member that names the alternative, beside the alternative's own members (serde's
// #[serde(tag = "...")]). The array form is accepted too: the tag first, then the
// alternative's members in declaration order.
//
//   struct Stop { static constexpr std::string_view json_tag = "stop"; };
//   struct Go {
//     static constexpr std::string_view json_tag = "go";
//     std::uint32_t speed = 0;
//     static auto json_record() {
//       return json::strict_record<Go>("variant Move::Go", json::field("speed", &Go::speed));
//     }
//   };
//   using Move = std::variant<Stop, Go>;
//   template <> struct kova::json::TaggedUnion<Move> {
//     static constexpr std::string_view name = "Move", tag = "op";
//   };
//
// An alternative with a declared record carries members; one without is a unit
// alternative whose other members are ignored (in the array form nothing may follow
// its tag). Reading follows serde's: the whole value is taken in before the
// alternative reads it, so a failure inside the alternative points past the value.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "json/decode_error.h"
#include "json/enumeration.h"
#include "json/record.h"

namespace kova::json {

template <class V>
struct TaggedUnion;

template <class A>
concept TaggedAlternative = requires {
  { A::json_tag } -> std::convertible_to<std::string_view>;
};

namespace detail {

std::string unit_followed_message(std::size_t extra);

// Which alternative `tag` names: a string among `names`.
Decoded<std::size_t> tag_index(const Value& tag, const std::string_view* names, std::size_t count);

template <class A>
Decoded<A> decode_alternative(const Value& body) {
  if constexpr (DeclaredRecord<A>) {
    return Codec<A>::decode(body);
  } else {
    if (const Array* items = body.as_array(); items && !items->empty())
      return std::unexpected(DecodeError{unit_followed_message(items->size()), {}});
    return A{};
  }
}

}  // namespace detail

template <TaggedAlternative... A>
requires requires { TaggedUnion<std::variant<A...>>::tag; }
struct Codec<std::variant<A...>> {
  using Union = std::variant<A...>;
  using Names = TaggedUnion<Union>;

  static Decoded<Union> decode(const Value& v) {
    const Value* tag = nullptr;
    Value body;
    if (const Members* members = v.as_object()) {
      Members rest;
      for (const Member& m : *members) {
        if (m.key != Names::tag) {
          rest.push_back(m);
          continue;
        }
        if (tag) return std::unexpected(DecodeError{detail::duplicate_field_message(Names::tag), m.colon});
        tag = &m.value;
      }
      body = Value::object();
      *body.as_object() = std::move(rest);
    } else if (const Array* items = v.as_array()) {
      if (!items->empty()) tag = &items->front();
      body = Value(Array(items->begin() + (items->empty() ? 0 : 1), items->end()));
    } else {
      std::string expected = "internally tagged enum ";
      expected.append(Names::name);
      return std::unexpected(invalid_type(v, expected));
    }
    if (!tag) return std::unexpected(DecodeError{detail::missing_field_message(Names::tag), point_after(v)});

    constexpr std::array<std::string_view, sizeof...(A)> names{A::json_tag...};
    auto index = detail::tag_index(*tag, names.data(), names.size());
    if (!index) return std::unexpected(std::move(index.error()));
    auto decoded = decode_at(*index, body, std::index_sequence_for<A...>());
    if (!decoded) return std::unexpected(DecodeError{std::move(decoded.error().message), point_after(v)});
    return decoded;
  }

  // The tag first, then the alternative's members.
  static Value encode(const Union& u) {
    return std::visit(
        [](const auto& alternative) {
          using Alternative = std::remove_cvref_t<decltype(alternative)>;
          Value out = Value::object();
          out.as_object()->push_back(Member{std::string(Names::tag), Value(Alternative::json_tag), {}});
          if constexpr (DeclaredRecord<Alternative>) {
            Value members = Codec<Alternative>::encode(alternative);
            for (Member& m : *members.as_object()) out.as_object()->push_back(std::move(m));
          }
          return out;
        },
        u);
  }

 private:
  template <std::size_t... I>
  static Decoded<Union> decode_at(std::size_t index, const Value& body, std::index_sequence<I...>) {
    Decoded<Union> out = std::unexpected(DecodeError{});
    [[maybe_unused]] auto try_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
      if (K != index) return false;
      using Alternative = std::variant_alternative_t<K, Union>;
      auto decoded = detail::decode_alternative<Alternative>(body);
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
