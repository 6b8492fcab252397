#pragma once
// Whether the candidate Vav2 of the B rounds helps the game: both B rounds must beat
// the mean of their two neighbouring A rounds at the 99th-percentile frame time by
// more than twice the A/A noise plus 0.25 ms, while median and 99.9th-percentile frame
// times, temperature and power residual stay inside one-sided guard bands. Pure: it
// reads no file, clock or hardware.
#include <span>
#include <string>
#include <string_view>

#include "tuning/intel_vav_game_session/game_rounds.h"

namespace kova::tuning::vav {

inline constexpr std::uint64_t kMinimumRoundFrames = 300;

inline constexpr std::string_view kCandidateBenefit = "candidate_benefit";
inline constexpr std::string_view kNoMaterialBenefit = "no_material_benefit";
inline constexpr std::string_view kInconclusive = "inconclusive";

struct VavGameBenefitVerdict {
  std::string_view decision;
  std::string detail;
};

// The rounds in recorded order; a role follows from the position alone (0, 1, 3, 5 A;
// 2, 4 B). Anything but six valid rounds is "inconclusive".
VavGameBenefitVerdict decide_vav_game_benefit(std::span<const GameRoundRecord> rounds);

}  // namespace kova::tuning::vav
