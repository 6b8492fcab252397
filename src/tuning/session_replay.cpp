#include "tuning/session_replay.h"

#include <utility>

#include "tuning/calibration_session.h"
#include "tuning/offline_mode.h"

namespace kova::tuning {
namespace {

constexpr std::string_view kReadWords = "读取会话回放输入失败: ";
constexpr std::string_view kParseWords = "解析会话回放输入失败: ";

// The parse words are put in front by `read_session_replay_input`, which also words
// the size bound as a failed read.
constexpr OfflineModeMessages kReplayMessages = {kReadWords, "", "写入会话报告失败: "};

// One checkpoint round trip: the restored copy replaces the session.
Result<void> round_trip(CalibrationSession& session, platform::Clock& clock) {
  const std::string text = serialize_session_checkpoint(take_session_checkpoint(session));
  auto read = deserialize_session_checkpoint(text);
  if (!read) return fail("解析会话 checkpoint 失败: " + read.error().message);
  auto restored = restore_calibration_session(std::move(*read), clock);
  if (!restored) return std::unexpected(std::move(restored.error()));
  session = std::move(*restored);
  return {};
}

}  // namespace

Result<SessionReplayInput> read_session_replay_input(std::string_view text) {
  if (text.size() > kSessionReplayMaxInputBytes)
    return fail(std::string(kReadWords) + "输入超过 64 MiB");
  auto input = deserialize_session_replay_input(text);
  if (!input) return fail(std::string(kParseWords) + input.error().message);
  if (input->events.size() > kSessionReplayMaxEvents)
    return fail(std::string(kParseWords) + "事件超过 7200 个");
  return input;
}

Result<SessionReport> replay_calibration_session(SessionReplayInput input, platform::Clock& clock) {
  auto session = start_calibration_session(std::move(input.config), clock);
  if (!session) return std::unexpected(std::move(session.error()));
  for (SessionEvent& event : input.events) {
    if (auto applied = apply_session_event(*session, std::move(event)); !applied)
      return std::unexpected(std::move(applied.error()));
    if (auto kept = round_trip(*session, clock); !kept)
      return std::unexpected(std::move(kept.error()));
    if (session->phase == SessionPhase::cancelled || session->phase == SessionPhase::failed) break;
  }
  return finish_session_report(*session);
}

Result<void> run_hardware_session_replay(platform::FileSystem& files, platform::Clock& clock,
                                         const std::string& input_path,
                                         const std::string& output_path) {
  auto input = read_offline_input(files, kReplayMessages, input_path, read_session_replay_input);
  if (!input) return std::unexpected(std::move(input.error()));
  auto report = replay_calibration_session(std::move(*input), clock);
  if (!report) return std::unexpected(std::move(report.error()));
  return write_offline_output(files, kReplayMessages, output_path, json::encode_as(*report));
}

}  // namespace kova::tuning
