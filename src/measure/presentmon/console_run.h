#pragma once
// One run of the official console: started without a window, its standard error
// read from the start on a thread of its own (so the console never blocks on a full
// pipe), awaited on the platform clock up to a limit, past which it is terminated
// and awaited. Its memory peak is read at every look, its processor time at the end.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/sys_error.h"

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

struct ConsoleRun {
  // The console ran past the limit and was ended.
  bool timed_out = false;
  // The stop was requested while it ran, and it was ended.
  bool stopped = false;
  // Its state could not be read; it was ended.
  std::optional<platform::SysError> status_error;
  std::uint32_t exit_code = 0;
  // Standard error as written (empty when unreadable).
  std::string stderr_bytes;
  // The largest peak working set the console showed while it was watched and once
  // after its exit (0 when no read succeeded).
  std::uint64_t peak_working_set_bytes = 0;
  // Its kernel plus user time after the exit; nullopt when that read failed.
  std::optional<std::uint64_t> cpu_time_100ns;
};

// Fails only when the console cannot be started. `stop` ends it as the limit does.
platform::SysResult<ConsoleRun> run_presentmon_console(platform::Platform& platform, const std::string& console,
                                                       const std::vector<std::string>& args,
                                                       std::uint64_t limit_seconds, const std::stop_token& stop);

}  // namespace kova::measure
