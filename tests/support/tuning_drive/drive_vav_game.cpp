#include "support/tuning_drive/drive_vav_game.h"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "games/games_context.h"
#include "json/json.h"
#include "tuning/intel_vav_game_session/round_closing.h"
#include "tuning/intel_vav_game_session/session_status.h"
#include "tuning/intel_vav_transaction/write_channel.h"
#include "tuning/platform_inventory.h"

namespace kova::testing {
namespace {

namespace vav = tuning::vav;

struct SessionStep {
  std::optional<vav::ActiveGameRound> active_round;
  std::vector<std::string> steps;
  static auto json_record() {
    using S = SessionStep;
    return json::record<S>("vav_game_session", json::optional_field("active_round", &S::active_round),
                           json::field("steps", &S::steps));
  }
};

struct RecordStep {
  std::uint8_t original = 0;
  std::uint8_t applied = 0;
  std::uint8_t restored = 0;
  bool exact = false;
  std::uint64_t baseline_started_at_unix_ms = 0;
  static auto json_record() {
    using S = RecordStep;
    return json::record<S>("record_vav_write_channel", json::field("original", &S::original),
                           json::field("applied", &S::applied), json::field("restored", &S::restored),
                           json::field("exact", &S::exact),
                           json::field("baseline_started_at_unix_ms", &S::baseline_started_at_unix_ms));
  }
};

json::Value error_answer(const Error& error) {
  return json::Value::object({{"error", error.message}});
}

template <class T>
json::Value answer(const Result<T>& done) {
  if (!done) return error_answer(done.error());
  if constexpr (std::is_void_v<T>) {
    return json::Value(nullptr);
  } else {
    return json::encode(*done);
  }
}

}  // namespace

Result<json::Value> drive_vav_game_session(TuningDrive& drive, const json::Value& step) {
  auto request = json::decode<SessionStep>(step);
  if (!request) return std::unexpected(request.error());
  games::GamesProcessState games_state;
  auto games = games::games_context(drive.platform, drive.writer, games_state);
  const vav::VavGameContext context{drive.platform, drive.writer, drive.lock, games};
  vav::IntelVavGameValidationState state;
  state.hold()->active_round = std::move(request->active_round);
  json::Value answers = json::Value::array();
  for (const std::string& name : request->steps) {
    json::Value one;
    if (name == "status") {
      one = json::encode(vav::vav_game_validation_status_report(drive.platform, state));
    } else if (name == "finish") {
      one = answer(vav::finish_vav_game_round(context, state));
    } else if (name == "abort") {
      one = answer(vav::abort_vav_game_round(context, state));
    } else if (name == "reset") {
      one = answer(vav::reset_vav_game_validation(context, state));
    } else {
      return fail("未知的会话步骤 \"" + name + "\"");
    }
    answers.as_array()->push_back(std::move(one));
  }
  return answers;
}

Result<json::Value> drive_verify_vav_write_channel(TuningDrive& drive, const json::Value&) {
  const tuning::HardwareWriteGuard held(drive.lock.mutex);
  auto inventory = tuning::collect_platform_baseline(drive.platform);
  if (!inventory) return error_answer(inventory.error());
  return json::encode(vav::verify_vav_write_channel(drive.platform, *inventory));
}

Result<json::Value> drive_record_vav_write_channel(TuningDrive& drive, const json::Value& step) {
  auto request = json::decode<RecordStep>(step);
  if (!request) return std::unexpected(request.error());
  const tuning::HardwareWriteGuard held(drive.lock.mutex);
  auto inventory = tuning::collect_platform_baseline(drive.platform);
  if (!inventory) return error_answer(inventory.error());
  const vav::VavProbeRoundTrip probe{request->original, request->applied, request->restored,
                                     request->exact};
  return answer(vav::record_vav_write_channel(drive.platform, drive.writer, probe,
                                              request->baseline_started_at_unix_ms, *inventory));
}

}  // namespace kova::testing
