#pragma once
// One long-frame diagnostic of a running game, in the runtime sidecar: the same game
// process before the recording, after it and at the end; the system's kernel trace
// around the PresentMon service's ETL log; the console's offline parse; every
// temporary file deleted and the folder recounted; then the correlation with the
// kernel timelines and the candidate causes. Any breach is one message and no
// report. Blocks its thread for about 1 s + the duration + the offline parse.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "measure/longframe/diagnostic_report.h"
#include "measure/presentmon/presentmon_sampling.h"

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

inline constexpr const char* kDiagnosticDurationMessage = "采样时长必须在 5–30 秒之间";
inline constexpr std::uint8_t kShortestDiagnosticSeconds = 5;
inline constexpr std::uint8_t kLongestDiagnosticSeconds = 30;
inline constexpr const char* kBeforeRecordingStage = "ETL 记录前";
inline constexpr const char* kAfterRecordingStage = "ETL 记录后";

struct DiagnosticRunResult {
  LongFrameDiagnosticReport report;
  // Where the capture sat on the counter; only when the kernel trace gave a result.
  std::optional<DiagnosticAlignment> alignment;
};

// `find_game` finds the game's one running process: once first, then at each of the
// three checks against that first answer.
Result<DiagnosticRunResult> run_presentmon_diagnostic(platform::Platform& platform,
                                                      const FindSampledGame& find_game,
                                                      std::uint8_t seconds);

// The game's process is still the one found first: "{stage}游戏会话已变化，结果已丢弃"
// when it is another, the lookup's own message when there is none.
Result<void> check_game_session_unchanged(const FindSampledGame& find_game, std::uint32_t pid,
                                          std::uint64_t creation_time, std::string_view stage);

}  // namespace kova::measure
