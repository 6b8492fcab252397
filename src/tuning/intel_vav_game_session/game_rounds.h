#pragma once
// The rounds of the Vav game validation: a strict sequence of six game rounds,
// A-A-B-A-B-A, where an A round changes nothing and a B round holds a candidate Vav2
// in MSR 0x610 only while the game runs. A completed round is a `GameRoundRecord`;
// the round in progress (`ActiveGameRound`) lives in memory only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "measure/frame_sample_report.h"
#include "tuning/fault_evidence.h"

namespace kova::tuning::vav {

inline constexpr std::size_t kGameRoundTotal = 6;
inline constexpr std::uint32_t kStoredRoundsSchema = 1;

enum class GameVariant { A, B };

}  // namespace kova::tuning::vav

template <>
struct kova::json::Enum<kova::tuning::vav::GameVariant> {
  using V = kova::tuning::vav::GameVariant;
  static constexpr std::pair<std::string_view, V> variants[] = {{"A", V::A}, {"B", V::B}};
};

namespace kova::tuning::vav {

// "A" or "B", as records, messages and the status show it.
std::string_view variant_text(GameVariant variant);
// The variant of position `position` (0-based) of A-A-B-A-B-A; none past the sixth.
std::optional<GameVariant> sequence_variant(std::size_t position);

// The 30-second measurement of one round, stored as it was taken.
struct GameRoundCapture {
  measure::FrameSampleReport frame;
  double effective_clock_mhz = 0;
  double temperature_p95_c = 0;
  // May be negative.
  double power_residual_w = 0;
  std::uint64_t frame_samples = 0;
  bool telemetry_complete = false;
  FaultDelta fault_delta;

  bool operator==(const GameRoundCapture&) const = default;

  static auto json_record() {
    using C = GameRoundCapture;
    using namespace kova::json;
    return record<C>("GameRoundCapture", field("frame", &C::frame),
                     field("effective_clock_mhz", &C::effective_clock_mhz),
                     field("temperature_p95_c", &C::temperature_p95_c),
                     field("power_residual_w", &C::power_residual_w),
                     field("frame_samples", &C::frame_samples),
                     field("telemetry_complete", &C::telemetry_complete),
                     field("fault_delta", &C::fault_delta));
  }
};

struct GameRoundRecord {
  // "A" or "B" as written; the verdict judges a round by its position, not by this.
  std::string variant;
  std::uint8_t candidate_encoded = 0;
  std::uint64_t captured_at_unix_ms = 0;
  GameRoundCapture capture;
  // Always true once stored: a round is recorded only after an exact restore.
  bool exact_restore = true;

  bool operator==(const GameRoundRecord&) const = default;

  static auto json_record() {
    using R = GameRoundRecord;
    using namespace kova::json;
    return record<R>("GameRoundRecord", field("variant", &R::variant),
                     field("candidate_encoded", &R::candidate_encoded),
                     field("captured_at_unix_ms", &R::captured_at_unix_ms),
                     field("capture", &R::capture), field("exact_restore", &R::exact_restore));
  }
};

// The rounds document "intel-vav-game-validation.json".
struct StoredRounds {
  std::uint32_t schema = kStoredRoundsSchema;
  std::vector<GameRoundRecord> rounds;

  static auto json_record() {
    using S = StoredRounds;
    using namespace kova::json;
    return record<S>("StoredRounds", field("schema", &S::schema), field("rounds", &S::rounds));
  }
};

// The round in progress. Consistent when `write_applied` is false for A and true for
// B; a round that is not is never closed (its journal may still be needed).
struct ActiveGameRound {
  GameVariant variant = GameVariant::A;
  // MSR 0x610 before the B write, and as the B round wrote it (the candidate Vav2 in
  // place); whole 64-bit register values.
  std::uint64_t original_value = 0;
  bool write_applied = false;
  std::uint64_t target_value = 0;
  std::string game_id;
  std::optional<GameRoundCapture> capture;
  std::uint8_t candidate_encoded = 0;

  static auto json_record() {
    using R = ActiveGameRound;
    using namespace kova::json;
    return record<R>("ActiveGameRound", field("variant", &R::variant),
                     field("original_value", &R::original_value),
                     field("write_applied", &R::write_applied),
                     field("target_value", &R::target_value), field("game_id", &R::game_id),
                     optional_field("capture", &R::capture),
                     field("candidate_encoded", &R::candidate_encoded));
  }
};

}  // namespace kova::tuning::vav
