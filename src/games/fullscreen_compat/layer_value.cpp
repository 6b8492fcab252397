#include "games/fullscreen_compat/layer_value.h"

#include <algorithm>

#include "core/text.h"

namespace kova::games {
namespace {

bool is_fullscreen_token(std::string_view token) { return text::equal_ignoring_ascii_case(token, kFullscreenToken); }

}  // namespace

bool has_fullscreen_token(const LayerValue& value) {
  if (!value) return false;
  const auto tokens = text::split_unicode_space(*value);
  return std::any_of(tokens.begin(), tokens.end(), is_fullscreen_token);
}

LayerValue fullscreen_layer_value(const LayerValue& value, bool disable) {
  if (!value) return disable ? LayerValue(std::string("~ ") + kFullscreenToken) : std::nullopt;
  const bool holds = has_fullscreen_token(value);
  if (holds == disable) return value;
  if (disable) return std::string(text::trim_unicode_space(*value)) + " " + kFullscreenToken;
  std::string kept;
  for (auto token : text::split_unicode_space(*value)) {
    if (is_fullscreen_token(token)) continue;
    if (!kept.empty()) kept.push_back(' ');
    kept.append(token);
  }
  if (kept.empty() || kept == "~") return std::nullopt;
  return kept;
}

}  // namespace kova::games
