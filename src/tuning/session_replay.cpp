#include "tuning/session_replay.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "tuning/calibration_session.h"
#include "tuning/offline_mode.h"

namespace kova::tuning {
namespace {

constexpr std::string_view kReadWords = "读取会话回放输入失败: ";
constexpr std::string_view kParseWords = "解析会话回放输入失败: ";

// The parse words are put in front by `read_session_replay_input`, which also words
// the size bound as a failed read.
constexpr OfflineModeMessages kReplayMessages = {kReadWords, "", "写入会话报告失败: "};

// One checkpoint round trip: the restored copy replaces the session. The first
// `proven` samples already came back from an earlier trip; written and read again they
// would come back the same (a float takes its shortest round-trip form), so they are
// carried across and only the rest of the checkpoint makes the trip. Rewriting every
// sample after every event made a replay grow with the square of its events.
Result<void> round_trip(CalibrationSession& session, std::size_t proven, platform::Clock& clock) {
  std::vector<baseline::BaselineSample> carried = std::move(session.samples);
  const auto fresh_from = carried.begin() + static_cast<std::ptrdiff_t>(std::min(proven, carried.size()));
  session.samples.assign(std::make_move_iterator(fresh_from), std::make_move_iterator(carried.end()));
  carried.erase(fresh_from, carried.end());
  const std::string text = serialize_session_checkpoint(take_session_checkpoint(session));
  auto read = deserialize_session_checkpoint(text);
  if (!read) return fail("解析会话 checkpoint 失败: " + read.error().message);
  carried.insert(carried.end(), std::make_move_iterator(read->samples.begin()),
                 std::make_move_iterator(read->samples.end()));
  read->samples = std::move(carried);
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
    const std::size_t proven = session->samples.size();
    if (auto applied = apply_session_event(*session, std::move(event)); !applied)
      return std::unexpected(std::move(applied.error()));
    if (auto kept = round_trip(*session, proven, clock); !kept)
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
