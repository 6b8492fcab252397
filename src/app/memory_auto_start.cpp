#include "app/memory_auto_start.h"

#include <string>

#include "app/desktop_services.h"
#include "app/process_services.h"
#include "games/memory/memory_auto_cleanup.h"
#include "games/resident/monitor_loop.h"

namespace kova::app {

Result<void> start_memory_auto_cleanup(std::shared_ptr<ProcessServices> process, std::shared_ptr<ShellThreads> threads,
                                       std::function<void(std::string_view)> error_line) {
  auto& started = process->games_state.memory_auto.thread_started;
  if (started.exchange(true)) return {};
  auto& platform = process->platform;
  auto tick = [process, error_line = std::move(error_line)] {
    auto context = games::games_context(process->platform, process->writer, process->games_state);
    games::memory::memory_auto_cleanup_tick(context, error_line);
  };
  auto result = games::resident::start_memory_auto_thread(platform.clock, std::move(tick),
                                                          games::resident::detached_thread_starter(platform.threads),
                                                          [threads] { return !threads->ending(); });
  if (!result) started = false;
  return result;
}

std::function<Result<void>(platform::shell::AppHandle&, ResidentTickCallback)> runtime_background_hook(
    std::shared_ptr<ProcessServices> process, std::shared_ptr<ShellThreads> threads,
    std::function<void(std::string_view)> error_line) {
  return [process = std::move(process), threads = std::move(threads), error_line = std::move(error_line)](
             platform::shell::AppHandle&, ResidentTickCallback) {
    return start_memory_auto_cleanup(process, threads, error_line);
  };
}

}  // namespace kova::app
