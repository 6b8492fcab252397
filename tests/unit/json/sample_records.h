/*
 * Supplies the record and enum types that the record tests decode and encode. Most records
 * describe their fields through a static json_record, while Window, a plain struct, gets its
 * layout from a Record specialisation and the enums get their texts from Enum specialisations.
 * Field order in a layout sets the order of written members and of elements in array form. The
 * helper chosen for a field (field, field_or, optional_field, aliased) sets what happens when its
 * key is missing or goes by another name.
 */
#pragma once
// Records and enumerations shared by the record tests.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.h"

namespace kova::json::samples {

enum class Theme { light, dark, system };
enum class Switch { on, off };
// A single variant, the smallest enum that can still be read.
enum class Lone { only };

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const Point&) const = default;
  static auto json_record() {
    return record<Point>("Point", field("x", &Point::x), field("y", &Point::y));
  }
};

struct Settings {
  std::string name;
  std::uint8_t volume = 0;
  double ratio = 0;
  std::optional<std::string> nickname;
  bool muted = false;
  std::vector<std::string> tags;
  Theme theme = Theme::light;
  Point origin;

  bool operator==(const Settings&) const = default;
  // muted falls back to true although the member itself starts as false, so a test can tell the
  // layout's fallback from plain default construction.
  static auto json_record() {
    return record<Settings>(
        "Settings", field("name", &Settings::name), field("volume", &Settings::volume),
        field("ratio", &Settings::ratio), optional_field("nickname", &Settings::nickname),
        field_or("muted", &Settings::muted, true), field("tags", &Settings::tags),
        field("theme", &Settings::theme), field("origin", &Settings::origin));
  }
};

struct Empty {
  static auto json_record() { return record<Empty>("Empty"); }
};

struct Solo {
  std::uint32_t only = 0;
  static auto json_record() { return record<Solo>("Solo", field("only", &Solo::only)); }
};

// The last field may be left out, in both forms.
struct Tail {
  std::uint32_t head = 0;
  std::uint16_t tail = 0;
  static auto json_record() {
    return record<Tail>("Tail", field("head", &Tail::head), field_or("tail", &Tail::tail, 7));
  }
};

struct Bag {
  // Takes whatever JSON stands there, undecoded, with its member order and positions.
  Value extra;
  std::map<std::string, std::uint32_t> counts;
  // Declared with plain field, yet its key may be missing because the type is optional; an empty
  // level is written as null.
  std::optional<std::int8_t> level;
  static auto json_record() {
    return record<Bag>("Bag", field("extra", &Bag::extra), field("counts", &Bag::counts),
                       field("level", &Bag::level));
  }
};

// Records that refuse undeclared keys, with three, two and one field.
struct StrictTriple {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::optional<std::uint32_t> c;
  static auto json_record() {
    return strict_record<StrictTriple>("StrictTriple", field("a", &StrictTriple::a), field("b", &StrictTriple::b),
                                       optional_field("c", &StrictTriple::c));
  }
};
struct StrictPair {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  static auto json_record() {
    return strict_record<StrictPair>("StrictPair", field("a", &StrictPair::a), field("b", &StrictPair::b));
  }
};
struct StrictSolo {
  std::uint32_t a = 0;
  static auto json_record() { return strict_record<StrictSolo>("StrictSolo", field("a", &StrictSolo::a)); }
};
struct StrictEmpty {
  static auto json_record() { return strict_record<StrictEmpty>("StrictEmpty"); }
};

// A field read under a second key as well.
struct Aliased {
  // Filled from the key expected or from expected_ac; both lead to this one member.
  std::uint32_t expected = 0;
  std::uint32_t value = 0;
  static auto json_record() {
    return record<Aliased>("Aliased", aliased(field("expected", &Aliased::expected), "expected_ac"),
                           field("value", &Aliased::value));
  }
};

// A type that knows nothing about JSON, declared from outside.
struct Window {
  std::string title;
  float scale = 1;
  bool operator==(const Window&) const = default;
};

}  // namespace kova::json::samples

// Stands outside samples because a template can be specialised only in a namespace that encloses
// it. It must be seen before the first use that decodes or encodes a Window.
template <>
struct kova::json::Record<kova::json::samples::Window> {
  static auto layout() {
    using samples::Window;
    return record<Window>("Window", field("title", &Window::title), field("scale", &Window::scale));
  }
};

template <>
struct kova::json::Enum<kova::json::samples::Theme> {
  using Theme = samples::Theme;
  // Theme is tied to its JSON texts here, so a new enumerator needs an entry in this table as
  // well.
  static constexpr std::pair<std::string_view, Theme> variants[] = {
      {"light", Theme::light}, {"dark", Theme::dark}, {"system", Theme::system}};
};

template <>
struct kova::json::Enum<kova::json::samples::Switch> {
  using Switch = samples::Switch;
  static constexpr std::pair<std::string_view, Switch> variants[] = {{"on", Switch::on},
                                                                     {"off", Switch::off}};
};

template <>
struct kova::json::Enum<kova::json::samples::Lone> {
  static constexpr std::pair<std::string_view, samples::Lone> variants[] = {
      {"only", samples::Lone::only}};
};
