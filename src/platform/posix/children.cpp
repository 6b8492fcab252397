#include "platform/posix/children.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/posix/errno_map.h"
#include "platform/run_stop.h"

extern char** environ;

namespace kova::platform::posix {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0], write = fds[1];
    return true;
  }
  void close_read() { ::close(read), read = -1; }
  void close_write() { ::close(write), write = -1; }
};

std::uint64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

enum class WaitEnd { reaped, deadline, stopped };

// Reaps the child once it has ended, its wait status in `status`; not when it still
// runs at `deadline` or once `stop` is requested. A child that cannot be waited for has
// nothing left to wait for. A stop already requested counts before the look.
WaitEnd reaped_before(pid_t pid, std::uint64_t deadline, const std::stop_token& stop, int& status) {
  for (;;) {
    if (stop.stop_requested()) return WaitEnd::stopped;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) return WaitEnd::reaped;
    if (now_ms() >= deadline) return WaitEnd::deadline;
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

std::vector<std::string> child_environment(const ChildRequest& request) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    bool overridden = false;
    for (const auto& [k, v] : request.env) overridden |= entry.compare(0, eq, k) == 0 && eq == k.size();
    if (!overridden) env.push_back(entry);
  }
  for (const auto& [k, v] : request.env) env.push_back(k + "=" + v);
  return env;
}

std::vector<std::string> argument_vector(const ChildRequest& request) {
  std::vector<std::string> argv{request.program};
  argv.insert(argv.end(), request.args.begin(), request.args.end());
  return argv;
}

std::vector<char*> pointers(std::vector<std::string>& store) {
  std::vector<char*> out;
  for (auto& s : store) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::uint64_t to_100ns(const timeval& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 10'000'000ull + static_cast<std::uint64_t>(t.tv_usec) * 10ull;
}

// The usage of a child that still runs, from the kernel's view of it: the peak
// resident set ("VmHWM") and the user and system clock ticks of its stat line.
SysResult<ChildUsage> running_usage(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  ChildUsage usage;
  std::ifstream status(base + "/status");
  if (!status) return std::unexpected(errno_error(ESRCH));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) usage.peak_working_set_bytes = std::stoull(line.substr(6)) * 1024;
  }
  std::ifstream stat_file(base + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::unexpected(errno_error(ESRCH));
  // After the command name: state is the third field, user and system ticks the 14th and 15th.
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  std::uint64_t user_ticks = 0, system_ticks = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) user_ticks = std::stoull(field);
    if (n == 15) system_ticks = std::stoull(field);
  }
  const auto ticks_per_second = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  usage.user_time_100ns = user_ticks * 10'000'000ull / ticks_per_second;
  usage.kernel_time_100ns = system_ticks * 10'000'000ull / ticks_per_second;
  return usage;
}

// One end of a child's standard stream.
class PosixChildStream final : public ChildStream {
 public:
  explicit PosixChildStream(int fd) : fd_(fd) {}
  ~PosixChildStream() override { ::close(fd_); }
  SysResult<std::string> read(std::size_t capacity) override {
    std::string out(capacity, '\0');
    ssize_t r;
    while ((r = ::read(fd_, out.data(), capacity)) < 0 && errno == EINTR) {
    }
    if (r < 0) return std::unexpected(errno_error(errno));
    out.resize(static_cast<std::size_t>(r));
    return out;
  }
  // A write to a pipe whose reader left raises SIGPIPE, which would end this
  // process: the signal is held back on this thread and taken away again, so the
  // write only fails, as WriteFile does.
  SysResult<void> write(std::string_view bytes) override {
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    int failure = 0;
    for (std::size_t written = 0; written < bytes.size();) {
      const ssize_t w = ::write(fd_, bytes.data() + written, bytes.size() - written);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        failure = errno;
        break;
      }
      written += static_cast<std::size_t>(w);
    }
    if (failure == EPIPE) {
      const timespec no_wait{};
      while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failure) return std::unexpected(errno_error(failure));
    return {};
  }

 private:
  int fd_;
};

std::unique_ptr<ChildStream> stream_of(int& fd) {
  if (fd < 0) return nullptr;
  auto stream = std::make_unique<PosixChildStream>(fd);
  fd = -1;
  return stream;
}

// A child of this process. Once reaped its id may name another process, so nothing
// is sent to it after that.
class PosixStartedChild final : public StartedChild {
 public:
  // `piped`: all three streams are pipes whose ends the starter takes.
  PosixStartedChild(pid_t pid, int stderr_fd, int stdin_fd = -1, int stdout_fd = -1, bool piped = false)
      : pid_(pid), stderr_fd_(stderr_fd), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd), piped_(piped) {}
  ~PosixStartedChild() override {
    (void)reap(WNOHANG);
    for (int fd : {stderr_fd_, stdin_fd_, stdout_fd_})
      if (fd >= 0) ::close(fd);
  }
  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }
  SysResult<void> terminate(std::uint32_t exit_code) override {
    if (reap(WNOHANG)) return {};
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(errno_error(errno));
    terminated_with_ = exit_code;
    return {};
  }
  SysResult<void> wait(std::chrono::milliseconds limit) override {
    const std::uint64_t deadline = now_ms() + static_cast<std::uint64_t>(limit.count());
    for (long pause_us = 200;; pause_us = std::min(pause_us * 2, 10'000L)) {
      errno = 0;
      if (reap(WNOHANG)) return {};
      if (errno != 0) return std::unexpected(errno_error(errno));
      if (now_ms() >= deadline) return std::unexpected(errno_error(ETIMEDOUT));
      const timespec pause{0, pause_us * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }
  SysResult<std::optional<std::uint32_t>> exit_code() override {
    if (!reap(WNOHANG)) return std::optional<std::uint32_t>();
    return code_;
  }
  SysResult<std::string> read_stderr_to_end() override {
    std::string out;
    if (stderr_fd_ < 0) return out;
    char buf[16384];
    for (;;) {
      const ssize_t r = ::read(stderr_fd_, buf, sizeof buf);
      if (r > 0) out.append(buf, static_cast<std::size_t>(r));
      else if (r == 0) break;
      else if (errno != EINTR) return std::unexpected(errno_error(errno));
    }
    return out;
  }
  SysResult<ChildUsage> usage() override {
    if (reap(WNOHANG)) return ended_usage_;
    auto running = running_usage(pid_);
    // It may have ended between the two looks.
    if (!running && reap(WNOHANG)) return ended_usage_;
    return running;
  }
  std::unique_ptr<ChildStream> take_stdin() override { return stream_of(stdin_fd_); }
  std::unique_ptr<ChildStream> take_stdout() override { return stream_of(stdout_fd_); }
  std::unique_ptr<ChildStream> take_stderr() override { return piped_ ? stream_of(stderr_fd_) : nullptr; }

 private:
  bool reap(int flags) {
    if (code_) return true;
    int status = 0;
    rusage used{};
    pid_t got;
    while ((got = ::wait4(pid_, &status, flags, &used)) < 0 && errno == EINTR) {
    }
    if (got != pid_) return false;
    ended_usage_ = {static_cast<std::uint64_t>(used.ru_maxrss) * 1024, to_100ns(used.ru_stime), to_100ns(used.ru_utime)};
    if (terminated_with_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) code_ = *terminated_with_;
    else code_ = static_cast<std::uint32_t>(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return true;
  }
  pid_t pid_;
  int stderr_fd_;
  int stdin_fd_;
  int stdout_fd_;
  bool piped_;
  std::optional<std::uint32_t> terminated_with_;
  std::optional<std::uint32_t> code_;
  ChildUsage ended_usage_;
};

// The descriptors a child takes as its standard streams; -1 is the null device.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// A plain start: the three streams set up, every other descriptor closed in the child.
SysResult<pid_t> spawn(const ChildRequest& request, ChildStreams streams) {
  auto argv_store = argument_vector(request);
  auto argv = pointers(argv_store);
  auto env_store = child_environment(request);
  auto envp = pointers(env_store);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int given[] = {streams.in, streams.out, streams.err};
  for (int fd : {0, 1, 2}) {
    if (given[fd] >= 0) posix_spawn_file_actions_adddup2(&actions, given[fd], fd);
    else posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!request.working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.working_folder.c_str());
  pid_t pid;
  const int rc = posix_spawn(&pid, request.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(errno_error(rc));
  return pid;
}

// A thread that lives as long as this process. The kernel sends a child its
// parent-death signal when the thread that forked it ends, not when the process does:
// a tied child forked by a pool's worker would end when that worker idles out. Every
// tied child is forked here instead. Made again in a forked copy of this process,
// which has none of its parent's threads; never destroyed, so nothing waits on it at exit.
class ForkingThread {
 public:
  static void run(const std::function<void()>& work) {
    ForkingThread& thread = current();
    std::lock_guard one_caller(thread.callers_);
    std::unique_lock lock(thread.mutex_);
    thread.work_ = &work;
    thread.changed_.notify_all();
    thread.changed_.wait(lock, [&] { return thread.work_ == nullptr; });
  }

 private:
  explicit ForkingThread(pid_t owner) : owner_(owner) {}
  static ForkingThread& current() {
    static std::mutex guard;
    static ForkingThread* thread = nullptr;
    std::lock_guard lock(guard);
    if (!thread || thread->owner_ != ::getpid()) {
      thread = new ForkingThread(::getpid());
      std::thread([serving = thread] { serving->serve(); }).detach();
    }
    return *thread;
  }
  [[noreturn]] void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return work_ != nullptr; });
      (*work_)();
      work_ = nullptr;
      changed_.notify_all();
    }
  }
  const pid_t owner_;
  std::mutex callers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* work_ = nullptr;
};

// A start with what posix_spawn cannot do: the child dies with its starter
// (PR_SET_PDEATHSIG, checked against a starter that ended before it was set), writes
// both output streams to one open file, keeps chosen descriptors. Between fork and
// exec the child makes only async-signal-safe calls; every descriptor beyond its
// streams and the kept ones closes at the exec; an exec failure reaches the starter as
// the errno written to a pipe that the exec closes.
SysResult<pid_t> fork_exec(const ChildRequest& request, ChildStreams streams, std::span<const int> kept_fds) {
  auto argv_store = argument_vector(request);
  auto argv = pointers(argv_store);
  auto env_store = child_environment(request);
  auto envp = pointers(env_store);
  Pipe report;
  if (!report.open()) return std::unexpected(errno_error(errno));
  rlimit open_files{};
  ::getrlimit(RLIMIT_NOFILE, &open_files);
  const int highest_fd = static_cast<int>(std::min<rlim_t>(open_files.rlim_cur, 1 << 16)) - 1;
  const pid_t starter = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno_error(errno));
  if (pid == 0) {
    const auto fail_child = [&](int error) {
      (void)!::write(report.write, &error, sizeof error);
      ::_exit(127);
    };
    if (request.tied_to_starter) {
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_child(errno);
      if (::getppid() != starter) ::_exit(127);
    }
    if (!request.working_folder.empty() && ::chdir(request.working_folder.c_str()) != 0) fail_child(errno);
    const int given[] = {streams.in, streams.out, streams.err};
    for (int fd : {0, 1, 2}) {
      const int source = given[fd] >= 0 ? given[fd] : ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (source < 0 || ::dup2(source, fd) < 0) fail_child(errno);
      if (given[fd] < 0 && source > 2) ::close(source);
    }
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd <= highest_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    for (int fd : kept_fds) {
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) fail_child(errno);
    }
    ::execve(request.program.c_str(), argv.data(), envp.data());
    fail_child(errno);
  }
  report.close_write();
  int error = 0;
  ssize_t got;
  while ((got = ::read(report.read, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(errno_error(error));
  }
  return pid;
}

// Starts the request's program on `streams`: a tied child from the forking thread.
SysResult<pid_t> launch(const ChildRequest& request, ChildStreams streams, std::span<const int> kept_fds = {}) {
  if (!request.tied_to_starter && kept_fds.empty()) return spawn(request, streams);
  if (!request.tied_to_starter) return fork_exec(request, streams, kept_fds);
  SysResult<pid_t> pid = std::unexpected(errno_error(ECHILD));
  ForkingThread::run([&] { pid = fork_exec(request, streams, kept_fds); });
  return pid;
}

// The three streams on pipes; the starter keeps the ends the child does not use.
SysResult<std::unique_ptr<StartedChild>> start_piped_child(const ChildRequest& request,
                                                           std::span<const int> kept_fds) {
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) return std::unexpected(errno_error(errno));
  auto pid = launch(request, {in.read, out.write, err.write}, kept_fds);
  if (!pid) return std::unexpected(pid.error());
  in.close_read();
  out.close_write();
  err.close_write();
  auto child = std::make_unique<PosixStartedChild>(*pid, err.read, in.write, out.read, true);
  in.write = out.read = err.read = -1;
  return std::unique_ptr<StartedChild>(std::move(child));
}

}  // namespace

SysResult<std::unique_ptr<StartedChild>> start_host_child(const ChildRequest& request, std::span<const int> kept_fds) {
  if (request.pipe_streams) return start_piped_child(request, kept_fds);
  if (request.output_file) {
    const int output = static_cast<int>(request.output_file->value);
    auto pid = launch(request, {-1, output, output}, kept_fds);
    if (!pid) return std::unexpected(pid.error());
    return std::unique_ptr<StartedChild>(std::make_unique<PosixStartedChild>(*pid, -1));
  }
  Pipe err;
  if (request.pipe_stderr && !err.open()) return std::unexpected(errno_error(errno));
  auto pid = launch(request, {-1, -1, request.pipe_stderr ? err.write : -1}, kept_fds);
  if (!pid) return std::unexpected(pid.error());
  err.close_write();
  const int read_end = err.read;
  err.read = -1;
  return std::unique_ptr<StartedChild>(std::make_unique<PosixStartedChild>(*pid, read_end));
}

// Linux has no elevation: an unelevated start is a plain one.
SysResult<std::unique_ptr<StartedChild>> PosixChildPrograms::start(const ChildRequest& request, std::uint32_t) {
  return start_host_child(request);
}

std::uint32_t PosixChildPrograms::parent_process_id() { return static_cast<std::uint32_t>(::getppid()); }

SysResult<ChildOutcome> PosixChildPrograms::run(const ChildRequest& request) {
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) return std::unexpected(errno_error(errno));

  const RunStop stop(request.stop, ending_.get_token());
  if (stop.requested()) {
    ChildOutcome outcome;
    outcome.exit_code = 1;
    (request.tied_to_starter ? outcome.killed_at_stop : outcome.left_running_at_stop) = true;
    return outcome;
  }
  auto spawned = launch(request, {in.read, out.write, err.write});
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;
  in.close_read();
  out.close_write();
  err.close_write();

  ChildOutcome outcome;
  // The kill closes a tied child's pipes, which ends the loop below. The callback goes
  // before the child is reaped, so it never signals an id that names another process.
  std::optional<std::stop_callback<std::function<void()>>> at_stop;
  if (request.tied_to_starter)
    at_stop.emplace(stop.token(), std::function<void()>([pid] { ::kill(pid, SIGKILL); }));
  std::size_t fed = 0;
  if (request.stdin_data.empty()) in.close_write();
  // Feeding stdin must never block while the child waits for us to drain its output.
  else ::fcntl(in.write, F_SETFL, ::fcntl(in.write, F_GETFL) | O_NONBLOCK);
  const std::uint64_t deadline = now_ms() + static_cast<std::uint64_t>(request.time_limit.count());

  // A stop that comes while the child, or a program it started, still holds its pipes
  // is seen at the next look.
  constexpr int kStopLookMs = 50;
  bool stopped = false;
  while (out.read >= 0 || err.read >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out.read >= 0) fds[n++] = {out.read, POLLIN, 0};
    if (err.read >= 0) fds[n++] = {err.read, POLLIN, 0};
    if (in.write >= 0) fds[n++] = {in.write, POLLOUT, 0};
    if (stop.requested()) {
      stopped = true;
      break;
    }
    const std::uint64_t now = now_ms();
    if (now >= deadline) {
      ::kill(pid, SIGKILL);
      outcome.killed_at_time_limit = true;
      break;
    }
    const int wait_ms = static_cast<int>(std::min<std::uint64_t>(deadline - now, kStopLookMs));
    const int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write) {
        const ssize_t w = ::write(in.write, request.stdin_data.data() + fed, request.stdin_data.size() - fed);
        if (w > 0) fed += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || fed == request.stdin_data.size()) in.close_write();
        continue;
      }
      char buf[16384];
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out.read ? outcome.stdout_data : outcome.stderr_data).append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        fds[i].fd == out.read ? out.close_read() : err.close_read();
      }
    }
  }

  // A child may close both output streams and go on running: the limit and the stop
  // hold until it ends. From here they are looked at between the waits.
  at_stop.reset();
  int status = 0;
  bool reaped = false;
  if (!outcome.killed_at_time_limit && !stopped) {
    const WaitEnd end = reaped_before(pid, deadline, stop.token(), status);
    reaped = end == WaitEnd::reaped;
    stopped = end == WaitEnd::stopped;
    if (end == WaitEnd::deadline) {
      ::kill(pid, SIGKILL);
      outcome.killed_at_time_limit = true;
    }
  }
  if (stopped) {
    if (!request.tied_to_starter) {
      // Left to finish: nothing here waits for it, and its end is still collected so it
      // leaves no zombie behind.
      std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      outcome.left_running_at_stop = true;
      outcome.exit_code = 1;
      return outcome;
    }
    ::kill(pid, SIGKILL);
    outcome.killed_at_stop = true;
  }
  if (!reaped) {
    // Killed: it is gone as soon as the kernel has taken it down.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

SysResult<std::string> PosixChildPrograms::current_executable() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return std::unexpected(errno_error(errno));
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace kova::platform::posix
