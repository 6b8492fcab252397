/*
 * Starts the console, then polls it until it exits, its state cannot be read, the limit passes or
 * a stop is requested. A reader thread collects standard error meanwhile. Each early end
 * terminates the child before returning, and only a normal exit fills in the exit code, processor
 * time and error text.
 */
#include "measure/presentmon/console_run.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace kova::measure {
namespace {

// An exit, the limit or a stop can go unnoticed for about this long.
constexpr std::chrono::milliseconds kPollInterval{100};

// Holds the thread that reads standard error to its end. The child must outlive it, since the
// thread uses the child by reference.
class StderrReader {
 public:
  explicit StderrReader(platform::StartedChild& child)
      : thread_([this, &child] {
          if (auto read = child.read_stderr_to_end()) text_ = std::move(*read);
        }) {}
  ~StderrReader() {
    if (thread_.joinable()) thread_.join();
  }
  // May be called once: a second join of the same thread would throw. The join also makes the text
  // safe to read without a lock.
  std::string take() {
    thread_.join();
    return std::move(text_);
  }

 private:
  // Declared before the thread, which writes to it and starts as soon as it is constructed.
  std::string text_;
  std::thread thread_;
};

// Ends a console that has not ended by itself; failures are ignored.
void end_console(platform::StartedChild& child) {
  (void)child.terminate(1);
  (void)child.wait(platform::kTerminatedChildWait);
}

}  // namespace

platform::SysResult<ConsoleRun> run_presentmon_console(platform::Platform& platform, const std::string& console,
                                                       const std::vector<std::string>& args,
                                                       std::uint64_t limit_seconds, const std::stop_token& stop) {
  platform::ChildRequest request;
  request.program = console;
  request.args = args;
  request.pipe_stderr = true;
  request.tied_to_starter = true;
  auto started = platform.children.start(request, platform::kCreateNoWindow);
  if (!started) return std::unexpected(started.error());
  platform::StartedChild& child = **started;
  StderrReader reader(child);
  const std::uint64_t deadline = platform.clock.monotonic_ns() + limit_seconds * 1'000'000'000ULL;
  ConsoleRun run;
  auto note_peak = [&] {
    auto usage = child.usage();
    if (usage) run.peak_working_set_bytes = std::max(run.peak_working_set_bytes, usage->peak_working_set_bytes);
    return usage;
  };
  while (true) {
    (void)note_peak();
    // The outer result tells whether the read worked; the inner value stays empty while the
    // console runs. It is checked before the limit, so a console found ended at the deadline still
    // counts as a normal exit.
    auto exited = child.exit_code();
    if (!exited) {
      end_console(child);
      run.status_error = exited.error();
      return run;
    }
    if (*exited) {
      run.exit_code = **exited;
      break;
    }
    if (platform.clock.monotonic_ns() >= deadline) {
      end_console(child);
      run.timed_out = true;
      return run;
    }
    if (stop.stop_requested()) {
      end_console(child);
      run.stopped = true;
      return run;
    }
    platform.clock.sleep_for(kPollInterval);
  }
  if (auto usage = note_peak()) run.cpu_time_100ns = usage->kernel_time_100ns + usage->user_time_100ns;
  run.stderr_bytes = reader.take();
  return run;
}

}  // namespace kova::measure
