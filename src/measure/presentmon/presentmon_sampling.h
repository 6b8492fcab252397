#pragma once
// One frame sampling of a running game: the official console records the game's
// presents for the requested seconds, its CSV becomes the report. Runs in the
// runtime sidecar and blocks its thread for the capture.
#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"
#include "measure/frame_sample_report.h"

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

inline constexpr const char* kSampleDurationMessage = "采样时长必须在 5–30 秒之间";
inline constexpr const char* kGameSessionChanged = "采样期间游戏会话已变化，结果已丢弃";

// The one running process of the library game, as the game lookup finds it.
struct SampledGame {
  std::string game_id;
  std::string game_name;
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
};
using FindSampledGame = std::function<Result<SampledGame>()>;

// `find_game` is asked before the capture and again after it.
Result<FrameSampleReport> sample_presentmon_frames(platform::Platform& platform, const FindSampledGame& find_game,
                                                   std::uint8_t seconds);

// The console's command line for one capture.
std::vector<std::string> presentmon_capture_arguments(std::uint32_t pid, const std::string& capture_file,
                                                      std::uint8_t seconds, const std::string& session_name);
// A child's exit code as messages print it: decimal, or "0x" and lower-case hex when
// its highest bit is set.
std::string exit_code_text(std::uint32_t code);

}  // namespace kova::measure
