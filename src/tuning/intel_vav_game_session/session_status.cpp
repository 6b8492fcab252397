#include "tuning/intel_vav_game_session/session_status.h"

#include "tuning/intel_vav_game_session/benefit_verdict.h"
#include "tuning/intel_vav_game_session/rounds_document.h"

namespace kova::tuning::vav {
namespace {

constexpr const char* kReadyDetail =
    "严格序列为 A-A-B-A-B-A。A 不写入；B 只在启动游戏前短时写入并在退出后恢复";
constexpr const char* kAwaitingExitDetail =
    "本轮已记录。请完全退出 Valorant 后完成本轮；B 轮随后精确恢复原始 Vav2";

}  // namespace

VavGameValidationStatus vav_game_validation_status_report(platform::Platform& platform,
                                                          IntelVavGameValidationState& state) {
  auto session = state.hold();
  if (!session->active_round && session->rounds.empty())
    session->rounds = load_vav_game_rounds(platform);

  const std::size_t n = session->rounds.size();
  VavGameValidationStatus status;
  status.next_variant = sequence_variant(n);
  status.completed_rounds = n;
  status.records = session->rounds;
  if (const auto& active = session->active_round) {
    status.game_id = active->game_id;
    status.candidate_encoded = active->candidate_encoded;
    status.capture_ready = !active->capture;
    status.finish_ready = active->capture.has_value();
    if (active->capture) {
      status.state = "awaiting_game_exit";
      status.detail = kAwaitingExitDetail;
    } else {
      status.state = "game_running";
      status.detail = std::string(variant_text(active->variant)) + " 轮已启动；进入靶场稳定后记录 30 秒";
    }
  } else if (n < kGameRoundTotal) {
    status.state = "ready";
    status.detail = kReadyDetail;
  } else {
    status.state = "complete";
    status.detail = decide_vav_game_benefit(session->rounds).detail;
  }
  return status;
}

}  // namespace kova::tuning::vav
