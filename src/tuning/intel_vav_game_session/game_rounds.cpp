#include "tuning/intel_vav_game_session/game_rounds.h"

#include <array>

namespace kova::tuning::vav {

std::string_view variant_text(GameVariant variant) { return variant == GameVariant::A ? "A" : "B"; }

std::optional<GameVariant> sequence_variant(std::size_t position) {
  constexpr std::array<GameVariant, kGameRoundTotal> sequence = {
      GameVariant::A, GameVariant::A, GameVariant::B, GameVariant::A, GameVariant::B, GameVariant::A};
  if (position >= sequence.size()) return std::nullopt;
  return sequence[position];
}

}  // namespace kova::tuning::vav
