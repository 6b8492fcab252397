/*
 * Runs a simulated live-player host as a process with two threads and reads back the log such
 * hosts leave. run_host logs the arguments, checks the switches and starts a detached thread in
 * Host::read_input, while the main thread stays in Host::run. The two meet in the exit code: the
 * input thread sets it through finish, and run waits for it. Output from both threads goes through
 * write_line. The process ends by _Exit, so the input thread is never waited for.
 */
#include "platform/sim/live_player/sim_live_player_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/sim/files/sim_files.h"
#include "platform/sim/presentmon/sim_presentmon_console.h"
#include "platform/sim/processes/sim_children.h"
#include "platform/sim/processes/sim_images.h"

namespace kova::platform::sim {
namespace {

// An unset variable and an empty one both come back as empty text.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string host_log_path(const std::string& root) { return root + "/run/live-player-host.log"; }

// One line appended whole (O_APPEND), so hosts running side by side never mix theirs.
void append_log(const json::Value& entry) {
  // Logging is best effort: without a root, or when the file cannot be opened, the entry is
  // dropped and the host carries on.
  const std::string root = env_text(kSimRootVariable);
  if (root.empty()) return;
  const std::string line = json::write_compact(entry) + "\n";
  const int fd = ::open(host_log_path(root).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// Reads the behaviour object from the image this process was started for. Each failure on the way
// gives an empty object, and so a host that behaves normally.
json::Value behaviour_of_image() {
  const std::string root = env_text(kSimRootVariable);
  auto host = host_path_of(root, env_text(kSimImagePathVariable));
  if (!host) return json::Value::object();
  std::ifstream in(*host, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  auto image = read_sim_image(bytes.str());
  if (!image) return json::Value::object();
  const json::Value* behaviour = image->resources.find("behaviour");
  return behaviour && behaviour->is_object() ? *behaviour : json::Value::object();
}

std::optional<std::uint64_t> number_of(const json::Value& behaviour, std::string_view key) {
  const json::Value* v = behaviour.find(key);
  return v ? v->as_u64() : std::nullopt;
}
// An absent key and a value that is not a boolean both count as false.
bool flag_of(const json::Value& behaviour, std::string_view key) {
  const json::Value* v = behaviour.find(key);
  return v && v->as_bool().value_or(false);
}

// What the host does, shared by its input thread and its main thread.
class Host {
 public:
  Host(json::Value behaviour, bool embedded, std::string pid)
      : behaviour_(std::move(behaviour)), embedded_(embedded), pid_(std::move(pid)) {}

  // The lock keeps lines of the two threads whole. The flush is needed because stdout to a pipe is
  // buffered, and the other end would wait for a line that never left.
  void write_line(const std::string& text) {
    std::lock_guard lock(out_mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  void write_message(const json::Value& message) { write_line(json::write_compact(message) + "\n"); }

  // The input thread: each line logged, "close" answered, the end of input obeyed.
  void read_input() {
    std::string line;
    while (std::getline(std::cin, line)) {
      // Logged before it is answered, so whoever has seen "closing" can already find the command
      // in the log.
      append_log(json::Value::object({{"pid", pid_}, {"received", line}}));
      auto parsed = json::parse(line);
      const json::Value* command = parsed ? parsed->find("command") : nullptr;
      // A line that is not JSON, or has no "close" command, stays in the log and gets no answer.
      if (!command || !command->as_string() || *command->as_string() != "close") continue;
      write_message(json::Value::object({{"type", "closing"}}));
      if (flag_of(behaviour_, "close_cancelled")) {
        write_message(json::Value::object({{"type", "close_cancelled"}}));
        continue;
      }
      // Leaves the loop for good, so "ignore_eof" delays only the end of input and not a "close".
      return finish(0);
    }
    if (auto seconds = number_of(behaviour_, "ignore_eof"))
      std::this_thread::sleep_for(std::chrono::seconds(*seconds));
    finish(0);
  }

  // The main thread: the start-up, then the wait for the end.
  int run() {
    std::unique_lock lock(mutex_);
    const auto ready_ms = number_of(behaviour_, "ready_ms").value_or(0);
    const auto failing_code = number_of(behaviour_, "exit_code");
    // Waits out the start-up time but wakes early when the input thread sets a code. With ready_ms
    // 500 and exit_code 3, input that ends after 100 ms makes the host leave with 3 at once.
    const bool ended = done_.wait_for(lock, std::chrono::milliseconds(ready_ms), [this] { return code_.has_value(); });
    // A host that fails its start leaves with its code, also when its input ended
    // first (a stop may close it before the host has looked).
    if (failing_code) return static_cast<int>(*failing_code);
    // Closed before it was ready: the host leaves without reporting a state.
    if (ended) return *code_;
    // Released while writing, so a write that blocks on a full pipe does not hold up the input
    // thread in finish. A code set meanwhile is not lost, since the wait below tests code_ before
    // it sleeps.
    lock.unlock();
    report_start_up();
    lock.lock();
    done_.wait(lock, [this] { return code_.has_value(); });
    return *code_;
  }

 private:
  void finish(int code) {
    std::lock_guard lock(mutex_);
    // The first code stands; a later call cannot replace it.
    if (!code_) code_ = code;
    done_.notify_all();
  }

  void report_start_up() {
    if (flag_of(behaviour_, "never_ready")) return;
    // A reported error ends the start-up output: the long line, "non_object" and "lines" come only
    // after a ready state.
    if (const json::Value* error = behaviour_.find("error"); error && error->as_string()) {
      write_message(json::Value::object({{"type", "state"}, {"ready", false}, {"error", *error->as_string()}}));
      return;
    }
    write_message(json::Value::object({{"type", "state"}, {"ready", true}, {"embedded", embedded_}}));
    if (auto length = number_of(behaviour_, "long_line")) {
      // {"type":"pad","pad":"xx..."}: 23 bytes around the padding, and the LF unless
      // the behaviour leaves it off.
      const std::string feed = behaviour_.find("long_line_feed") && !flag_of(behaviour_, "long_line_feed") ? "" : "\n";
      const std::size_t frame = 23 + feed.size();
      // For a length of 100 with its LF the frame is 24 and the padding 76. The test keeps the
      // unsigned subtraction from wrapping when the length is below the frame; the padding is then
      // empty.
      const std::size_t pad = *length > frame ? *length - frame : 0;
      write_line(R"({"type":"pad","pad":")" + std::string(pad, 'x') + "\"}" + feed);
    }
    if (flag_of(behaviour_, "non_object")) write_line("[1,2]\n7\n");
    if (const json::Value* lines = behaviour_.find("lines"); lines && lines->as_array())
      for (const json::Value& text : *lines->as_array())
        if (text.as_string()) write_line(*text.as_string());
  }

  // Read by both threads without a lock, which holds as long as nothing changes it after
  // construction.
  json::Value behaviour_;
  bool embedded_;
  std::string pid_;
  std::mutex out_mutex_;
  // Guards code_ and goes with done_; out_mutex_ is separate and covers stdout alone.
  std::mutex mutex_;
  std::condition_variable done_;
  // Empty while the host is to keep running.
  std::optional<int> code_;
};

int run_host(const std::vector<std::string>& args) {
  const std::string pid = env_text(kSimPidVariable).empty() ? std::to_string(::getpid()) : env_text(kSimPidVariable);
  json::Value logged_args = json::Value::array();
  for (const auto& a : args) logged_args.push_back(a);
  // Comes before the switch check, so a host refused with 2 is in the log too, and before the
  // input thread starts, so the "args" entry precedes the host's "received" ones.
  append_log(json::Value::object({{"pid", pid}, {"args", logged_args}}));
  const auto given = [&](std::string_view s) { return std::ranges::find(args, s) != args.end(); };
  if (!given("--host-channel") || !given("--account-authorization-stdin")) {
    write_stderr("live player host: --host-channel and --account-authorization-stdin are required\n");
    return 2;
  }
  // Static because the detached thread goes on using it after run_host returns; a local would be
  // destroyed under it.
  static Host host(behaviour_of_image(), !given("--standalone"), pid);
  // The input thread may still read when the host leaves: it is never joined.
  std::thread([] { host.read_input(); }).detach();
  return host.run();
}

}  // namespace

int run_sim_live_player_host(const std::vector<std::string>& args) {
  const int code = leave_played_exit_code(static_cast<std::uint32_t>(run_host(args)));
  // _Exit is not bound to flush stdio buffers. It also runs no static destructors, so the Host
  // stays alive for the input thread to the end.
  std::fflush(stdout);
  // The input thread may be blocked in a read: the process ends without waiting for it.
  std::_Exit(code);
}

// Rebuilds one object per host from the flat log: an "args" entry opens a host, and a "received"
// entry is added by pid to one already opened. Lines that do not parse are skipped, and a log that
// cannot be opened gives an empty array.
json::Value read_live_player_host_log(const std::string& root) {
  json::Value hosts = json::Value::array();
  std::ifstream in(host_log_path(root));
  for (std::string line; std::getline(in, line);) {
    auto entry = json::parse(line);
    if (!entry) continue;
    const json::Value* pid = entry->find("pid");
    if (const json::Value* args = entry->find("args")) {
      hosts.push_back(json::Value::object({{"pid", *pid}, {"args", *args}, {"received", json::Value::array()}}));
      continue;
    }
    const json::Value* received = entry->find("received");
    for (json::Value& host : *hosts.as_array())
      if (*host.find("pid") == *pid) host.find("received")->push_back(*received);
  }
  return hosts;
}

}  // namespace kova::platform::sim
