#include "platform/shell/stop_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "platform/shell/linux/unix_socket.h"

namespace kova::platform::shell {
namespace {

constexpr char kSignalByte = 's';
constexpr char kStopByte = 'x';
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// A signal handler can reach nothing but a process-wide slot; it only writes one
// byte into the watcher's pipe (non-blocking: a full pipe already carries a request).
std::atomic<int> signal_pipe_write{-1};

extern "C" void note_stop_signal(int) {
  const int saved = errno;
  const int fd = signal_pipe_write.load();
  if (fd >= 0) (void)!::write(fd, &kSignalByte, 1);
  errno = saved;
}

// One per process, as signal dispositions are. Never destroyed: a handler may still
// run while the process ends.
class Watcher {
 public:
  Result<unsigned long> add(std::function<void(QuitCause)> on_signal) {
    std::lock_guard life(lifecycle_);
    if (!pipe_open_) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return fail("stop signals: pipe: " + errno_text(errno));
      ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
      read_fd_ = fds[0];
      signal_pipe_write = fds[1];
      pipe_open_ = true;
    }
    const bool first = [&] {
      std::lock_guard lock(subscribers_mutex_);
      return subscribers_.empty();
    }();
    if (first) {
      thread_ = std::thread([this] { watch(); });
      struct sigaction action {};
      action.sa_handler = note_stop_signal;
      action.sa_flags = SA_RESTART;
      sigemptyset(&action.sa_mask);
      for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        ::sigaction(kStopSignals[i], &action, &previous_[i]);
    }
    std::lock_guard lock(subscribers_mutex_);
    const unsigned long id = next_id_++;
    subscribers_.emplace(id, std::move(on_signal));
    return id;
  }

  void remove(unsigned long id) {
    std::lock_guard life(lifecycle_);
    bool last = false;
    {
      std::lock_guard lock(subscribers_mutex_);
      subscribers_.erase(id);
      last = subscribers_.empty();
    }
    if (!last) return;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
      ::sigaction(kStopSignals[i], &previous_[i], nullptr);
    // The write end is non-blocking; a full pipe still wakes the thread, which
    // drains it before it reads the stop.
    while (::write(signal_pipe_write.load(), &kStopByte, 1) < 0 &&
           (errno == EINTR || errno == EAGAIN))
      std::this_thread::yield();
    thread_.join();
  }

 private:
  void watch() {
    ::pthread_setname_np(::pthread_self(), "stop-signals");
    char byte = 0;
    while (true) {
      const ssize_t n = ::read(read_fd_, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kStopByte) return;
      std::lock_guard lock(subscribers_mutex_);
      for (const auto& [id, on_signal] : subscribers_) on_signal(QuitCause::request);
    }
  }

  std::mutex lifecycle_;  // subscribing and the last unsubscription, one at a time
  bool pipe_open_ = false;
  int read_fd_ = -1;
  std::thread thread_;
  struct sigaction previous_[std::size(kStopSignals)]{};
  std::mutex subscribers_mutex_;
  std::map<unsigned long, std::function<void(QuitCause)>> subscribers_;
  unsigned long next_id_ = 1;
};

Watcher& watcher() {
  static Watcher* const instance = new Watcher;
  return *instance;
}

}  // namespace

// A signal asks nothing first: the unfinished work is not looked at here. No signal
// stands for a session's end: each is a request.
Result<std::unique_ptr<StopSignalSubscription>> StopSignalSubscription::subscribe(
    std::function<void(QuitCause)> on_signal, std::function<bool()>) {
  auto id = watcher().add(std::move(on_signal));
  if (!id) return fail(std::move(id.error()));
  return std::unique_ptr<StopSignalSubscription>(new StopSignalSubscription(*id));
}

StopSignalSubscription::~StopSignalSubscription() { watcher().remove(id_); }

}  // namespace kova::platform::shell
