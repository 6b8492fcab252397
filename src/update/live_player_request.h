/*
 * Maps each launch action to a struct holding the fields its JSON object carries. Each action
 * struct keeps its action word in `json_tag`, and those that take fields list them in
 * `json_record`. `PlayerRequest` is the variant over them, and the `TaggedUnion` specialization at
 * the end names the key that picks the alternative. The records settle names and types; the range
 * of a rectangle is a separate check, `valid_host_bounds`.
 */
#pragma once
// The "request" of `live_player_launch`: an object whose "action" names what to do
// with the host. "start", "mode", "sync" and "runtime-official" refuse any other key;
// "close", "runtime-download" and "runtime-install" ignore them.
#include <cstdint>
#include <string_view>
#include <variant>

#include "json/record.h"
#include "json/tagged_union.h"

namespace kova::update {

// The rectangle of the main window the page reserves for the player.
struct HostBounds {
  // The zero defaults are not a valid rectangle: a width or height of 0 fails `valid_host_bounds`.
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  static auto json_record() {
    using namespace json;
    return strict_record<HostBounds>("HostBounds", field("x", &HostBounds::x), field("y", &HostBounds::y),
                                     field("width", &HostBounds::width), field("height", &HostBounds::height));
  }
};

// x and y within 0..32768, width and height within 1..32768.
bool valid_host_bounds(const HostBounds& bounds);

// Strict with no fields listed, so the object has to be empty: `{}` fits, and a key inside it is
// refused.
struct FixedRuntimeRequest {
  static auto json_record() { return json::strict_record<FixedRuntimeRequest>("FixedRuntimeRequest"); }
};

struct PlayerStart {
  static constexpr std::string_view json_tag = "start";
  bool embedded = false;
  HostBounds bounds;
  static auto json_record() {
    using namespace json;
    return strict_record<PlayerStart>("variant PlayerRequest::Start", field("embedded", &PlayerStart::embedded),
                                      field("bounds", &PlayerStart::bounds));
  }
};
struct PlayerMode {
  static constexpr std::string_view json_tag = "mode";
  bool embedded = false;
  static auto json_record() {
    return json::strict_record<PlayerMode>("variant PlayerRequest::Mode", json::field("embedded", &PlayerMode::embedded));
  }
};
struct PlayerSync {
  static constexpr std::string_view json_tag = "sync";
  // Read through `HostBounds::json_record`, so an extra key inside "bounds" is refused as well.
  HostBounds bounds;
  bool visible = false;
  std::uint64_t selection_revision = 0;
  static auto json_record() {
    using namespace json;
    return strict_record<PlayerSync>("variant PlayerRequest::Sync", field("bounds", &PlayerSync::bounds),
                                     field("visible", &PlayerSync::visible),
                                     field("selection_revision", &PlayerSync::selection_revision));
  }
};
struct PlayerClose {
  static constexpr std::string_view json_tag = "close";
};
struct PlayerRuntimeDownload {
  static constexpr std::string_view json_tag = "runtime-download";
};
struct PlayerRuntimeInstall {
  static constexpr std::string_view json_tag = "runtime-install";
};
struct PlayerRuntimeOfficial {
  static constexpr std::string_view json_tag = "runtime-official";
  // The full message is {"action":"runtime-official","request":{}}.
  FixedRuntimeRequest request;
  static auto json_record() {
    return json::strict_record<PlayerRuntimeOfficial>("variant PlayerRequest::RuntimeOfficial",
                                                      json::field("request", &PlayerRuntimeOfficial::request));
  }
};

using PlayerRequest = std::variant<PlayerStart, PlayerMode, PlayerSync, PlayerClose, PlayerRuntimeDownload,
                                   PlayerRuntimeInstall, PlayerRuntimeOfficial>;

}  // namespace kova::update

namespace kova::json {
// Has to be declared before the first code that reads a `PlayerRequest`, as the language demands
// of a specialization. With {"action":"mode","embedded":true}, "mode" matches
// `PlayerMode::json_tag`.
template <>
struct TaggedUnion<update::PlayerRequest> {
  static constexpr std::string_view name = "PlayerRequest";
  static constexpr std::string_view tag = "action";
};
}  // namespace kova::json
