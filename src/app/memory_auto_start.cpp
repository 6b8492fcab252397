/*
 * Builds the callbacks that let two resident loops, the governor and the memory cleanup, run on
 * shell threads. Both take their thread, their pause and their keep-running test from the same
 * ShellThreads, so its ending reaches them together. The runtime hook starts the governor first
 * and goes on to the cleanup only when that succeeded. A flag in the shared games state holds the
 * cleanup to one running start per process.
 */
#include "app/memory_auto_start.h"

#include <string>

#include "app/desktop_services.h"
#include "app/process_services.h"
#include "games/governor/desktop_governor.h"
#include "games/memory/memory_auto_cleanup.h"
#include "games/resident/monitor_loop.h"

namespace kova::app {

namespace {

// A resident loop on a shell thread pauses until its next pass or the shell's end.
games::resident::LoopPause shell_pause(const std::shared_ptr<ShellThreads>& threads, platform::Platform& platform) {
  // The closure shares ownership of the threads object but holds the platform by reference, so the
  // platform must outlive each loop that pauses through it.
  return [threads, &platform](std::chrono::nanoseconds duration) { threads->pause(platform.clock, duration); };
}

}  // namespace

Result<void> start_memory_auto_cleanup(std::shared_ptr<ProcessServices> process, std::shared_ptr<ShellThreads> threads,
                                       std::function<void(std::string_view)> error_line) {
  auto& started = process->games_state.memory_auto.thread_started;
  // The exchange sets the flag and reads its old value in one step: of two simultaneous callers
  // one starts the thread, and the other returns success without learning whether that start
  // worked.
  if (started.exchange(true)) return {};
  auto& platform = process->platform;
  // Copies the process pointer rather than moving it, because `started` still refers into that
  // object after the start returns.
  auto tick = [process, error_line = std::move(error_line)] {
    auto context = games::games_context(process->platform, process->writer, process->games_state);
    games::memory::memory_auto_cleanup_tick(context, error_line, process->ending.get_token());
  };
  // A shell thread, joined when the event loop has ended: the platform it checks with
  // does not outlive the run.
  auto on_shell_thread = [threads, &platform](const std::string& name, std::function<void()> body) {
    return threads->start(platform.threads, name, std::move(body));
  };
  auto result = games::resident::start_memory_auto_thread(platform.clock, std::move(tick), on_shell_thread,
                                                          [threads] { return !threads->ending(); },
                                                          shell_pause(threads, platform));
  // Clearing the flag lets a later call try again; left set, later calls would report success with
  // no thread running.
  if (!result) started = false;
  return result;
}

namespace {

Result<void> start_governor(const std::shared_ptr<ProcessServices>& process, const std::shared_ptr<ShellThreads>& threads,
                            std::shared_ptr<games::resident::ResidentState> resident,
                            std::function<void(std::string_view)> error_line, ResidentTickCallback on_tick) {
  auto& platform = process->platform;
  return games::governor::start_runtime_governor({
      .resident = std::move(resident),
      .context = games::games_context(platform, process->writer, process->games_state),
      .keep_alive = process,
      // Joined when the shell's threads end, so no tick outlives the process's services.
      .start_thread = [threads, &platform](const std::string& name, std::function<void()> body) {
        return threads->start(platform.threads, name, std::move(body));
      },
      .start_analysis_thread = games::resident::detached_thread_starter(platform.threads),
      .on_tick = std::move(on_tick),
      .keep_running = [threads] { return !threads->ending(); },
      .pause = shell_pause(threads, platform),
      .error_line = std::move(error_line),
      .background_steps = {},
  });
}

}  // namespace

std::function<Result<void>(platform::shell::AppHandle&, ResidentTickCallback)> runtime_background_hook(
    std::shared_ptr<ProcessServices> process, std::shared_ptr<ShellThreads> threads,
    std::shared_ptr<games::resident::ResidentState> resident, std::function<void(std::string_view)> error_line) {
  return [process = std::move(process), threads = std::move(threads), resident = std::move(resident),
          error_line = std::move(error_line)](platform::shell::AppHandle&, ResidentTickCallback on_tick) {
    if (auto started = start_governor(process, threads, resident, error_line, std::move(on_tick)); !started)
      return started;
    // An error from here comes back with the governor already started; it is left running.
    return start_memory_auto_cleanup(process, threads, error_line);
  };
}

}  // namespace kova::app
