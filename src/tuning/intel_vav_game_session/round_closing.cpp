#include "tuning/intel_vav_game_session/round_closing.h"

#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_vav_game_session/benefit_verdict.h"
#include "tuning/intel_vav_game_session/original_restore.h"
#include "tuning/intel_vav_game_session/rounds_document.h"
#include "tuning/intel_vav_game_session/validation_game.h"

namespace kova::tuning::vav {
namespace {

struct RefusalTexts {
  const char* incomplete;
  const char* read_back_differs;
};
constexpr RefusalTexts kFinishTexts{kFinishRestoreIncomplete, kFinishReadBackDiffers};
constexpr RefusalTexts kAbortTexts{kAbortRestoreIncomplete, kAbortReadBackDiffers};

// The game check and the exit check of the round's game.
Result<void> require_game_closed(const VavGameContext& context, const ActiveGameRound& round) {
  auto game = find_validation_game(context, round.game_id);
  if (!game) return std::unexpected(game.error());
  return require_game_exited(context, *game);
}

// Puts the register back for a B round with its write; an A round without a write has
// nothing to put back. Any other round is refused: its journal may still be needed.
Result<void> undo_round_write(const VavGameContext& context, const ActiveGameRound& round,
                              const RefusalTexts& texts) {
  if (round.variant == GameVariant::A && !round.write_applied) return {};
  if (round.variant != GameVariant::B || !round.write_applied) return fail(texts.incomplete);
  auto exact = restore_vav_game_original(context, round.original_value, round.target_value);
  if (!exact) return std::unexpected(exact.error());
  if (!*exact) return fail(texts.read_back_differs);
  return {};
}

}  // namespace

Result<VavGameRoundFinish> finish_vav_game_round(const VavGameContext& context,
                                                 IntelVavGameValidationState& state) {
  auto session = state.hold();
  if (!session->active_round) return fail(kNoRoundToFinish);
  const ActiveGameRound& round = *session->active_round;
  if (auto closed = require_game_closed(context, round); !closed)
    return std::unexpected(closed.error());
  if (!round.capture) return fail(kNoCaptureYet);
  if (auto undone = undo_round_write(context, round, kFinishTexts); !undone)
    return std::unexpected(undone.error());

  const ActiveGameRound finished = std::move(*session->active_round);
  session->active_round.reset();
  session->rounds.push_back(GameRoundRecord{
      .variant = std::string(variant_text(finished.variant)),
      .candidate_encoded = finished.candidate_encoded,
      .captured_at_unix_ms = unix_time_ms(context.platform.clock),
      .capture = *finished.capture,
      .exact_restore = true,
  });
  if (auto saved = save_vav_game_rounds(context.platform.environment, context.writer, session->rounds);
      !saved)
    return std::unexpected(saved.error());

  const std::size_t n = session->rounds.size();
  VavGameRoundFinish reply{.completed_rounds = n, .exact_restore = true};
  if (n == kGameRoundTotal) {
    auto verdict = decide_vav_game_benefit(session->rounds);
    reply.decision = std::string(verdict.decision);
    reply.detail = std::move(verdict.detail);
  } else {
    const auto next = sequence_variant(n);
    reply.decision = "pending";
    reply.detail =
        "本轮完成，下一轮为 " + std::string(next ? variant_text(*next) : "完成") + "。";
  }
  return reply;
}

Result<VavGameRoundAbort> abort_vav_game_round(const VavGameContext& context,
                                               IntelVavGameValidationState& state) {
  auto session = state.hold();
  if (!session->active_round) return fail(kNoRoundToAbort);
  const ActiveGameRound& round = *session->active_round;
  if (auto closed = require_game_closed(context, round); !closed)
    return std::unexpected(closed.error());
  if (auto undone = undo_round_write(context, round, kAbortTexts); !undone)
    return std::unexpected(undone.error());
  const std::string variant(variant_text(round.variant));
  session->active_round.reset();
  return VavGameRoundAbort{
      .exact_restore = true,
      .detail = "已放弃 " + variant + " 轮，未保存本轮采样；恢复链已完成。",
  };
}

Result<void> reset_vav_game_validation(const VavGameContext& context,
                                       IntelVavGameValidationState& state) {
  auto session = state.hold();
  if (session->active_round) return fail(kRoundInProgress);
  session->rounds.clear();
  return save_vav_game_rounds(context.platform.environment, context.writer, session->rounds);
}

}  // namespace kova::tuning::vav
