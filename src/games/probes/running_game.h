#pragma once
// The one running instance of a library game that a real-game probe, a runtime
// journal or the governor may touch: found by executable name, Windows session and
// full path, opened with limited rights, and checked to be the process that was found.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "games/games_context.h"
#include "platform/processes.h"

namespace kova::games::probes {

struct RunningGameTarget {
  std::string game_id;
  std::string game_name;
  std::string process_name;  // the library's process name and ".exe"
  std::string image_path;    // as the system reported it
  std::uint64_t creation_time = 0;
  std::uint32_t pid = 0;
};

// Refuses to guess: no instance, or more than one, is a failure.
Result<RunningGameTarget> find_running_game_process(GamesContext& context, std::string_view game_id);

// The comparison key of a game path (the runtime journals' rule).
std::string normalize_game_path(platform::FileSystem& files, std::string_view path);

// A process handle with the limited query and set rights; closed on every path.
class LimitedProcess {
 public:
  LimitedProcess(platform::Processes& processes, platform::ProcessHandle handle)
      : processes_(&processes), handle_(handle) {}
  LimitedProcess(LimitedProcess&& other) noexcept;
  LimitedProcess& operator=(LimitedProcess&&) = delete;
  LimitedProcess(const LimitedProcess&) = delete;
  ~LimitedProcess();
  platform::ProcessHandle handle() const { return handle_; }

 private:
  platform::Processes* processes_;
  platform::ProcessHandle handle_;
};

Result<LimitedProcess> open_process_limited_set(platform::Processes& processes, std::uint32_t pid);
Result<std::uint64_t> read_handle_creation_time(platform::Processes& processes, platform::ProcessHandle process);
// The opened process is the found one: same creation time, same normalised path.
Result<void> verify_process_image_path(platform::Platform& platform, platform::ProcessHandle process,
                                       const RunningGameTarget& target);

}  // namespace kova::games::probes
