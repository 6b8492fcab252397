#pragma once
// The managed state of the Vav game validation: one lock over the round in progress
// (memory only) and the completed rounds (the rounds document's mirror). Every
// session operation holds the lock for its whole run, so status, finish, abort and
// reset take turns.
//
// Lock order: this session lock first, then hardware_write_lock (a B round's restore
// takes it inside), never the reverse. The start-up replay of the session's journal
// takes only hardware_write_lock.
#include <mutex>
#include <optional>
#include <vector>

#include "tuning/intel_vav_game_session/game_rounds.h"

namespace kova::tuning::vav {

struct GameValidationSession {
  std::optional<ActiveGameRound> active_round;
  std::vector<GameRoundRecord> rounds;
};

class IntelVavGameValidationState {
 public:
  // Built empty: no round is active and no round is known until the first status.
  IntelVavGameValidationState() = default;

  // The session, for as long as the holder lives.
  class Held {
   public:
    explicit Held(IntelVavGameValidationState& state) : lock_(state.mutex_), session_(state.session_) {}
    GameValidationSession& operator*() { return session_; }
    GameValidationSession* operator->() { return &session_; }

   private:
    std::unique_lock<std::mutex> lock_;
    GameValidationSession& session_;
  };
  Held hold() { return Held(*this); }

 private:
  std::mutex mutex_;
  GameValidationSession session_;
};

}  // namespace kova::tuning::vav
