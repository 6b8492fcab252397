#pragma once
// What every part of the live-player component shares: the host process and its
// flags, the start-up error the host last reported, and the WebView2 runtime status
// with its task flag. Also the two small operations they all use: reaping a host that
// has exited, and the component's install folder.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/children.h"
#include "platform/environment.h"
#include "update/webview2_runtime_status.h"

namespace kova::update {

// The running host: its process (whose id names it in every later check) and the
// write end of its standard input, absent once closed. Dropping it closes what is
// still open; the process is never terminated.
struct LivePlayerHost {
  std::unique_ptr<platform::StartedChild> process;
  std::unique_ptr<platform::ChildStream> input;
  std::uint32_t pid() const { return process->pid(); }
};

// How long the host is given: its ready handshake after the start, its exit after
// the stop closed its input. Tests shorten them.
struct LivePlayerLimits {
  std::chrono::milliseconds handshake{30'000};
  std::chrono::milliseconds handshake_poll{50};
  std::chrono::milliseconds stop{15'000};
  std::chrono::milliseconds stop_poll{25};
};

// The host slot's lock, given to its waiters in the order they asked for it. A look at
// the host under it may block for a while (a child's exit code is polled with a pause),
// and the handshake asks again at once: a plain mutex could then keep the channel's
// reader, which needs the lock to record the host's "ready", out for good.
class HostLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t mine = next_++;
    turn_.wait(guard, [&] { return serving_ == mine; });
  }
  // Never waits: false while another holds the lock or waits for it.
  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (serving_ != next_) return false;
    ++next_;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

// Lock order: `host_mutex` before `startup_error_mutex`, never the reverse.
struct LivePlayerState {
  HostLock host_mutex;
  std::optional<LivePlayerHost> host;  // only through a `LockedHost`
  std::mutex startup_error_mutex;
  std::optional<std::string> startup_error;
  std::mutex runtime_mutex;
  WebView2RuntimeStatus runtime;
  std::atomic<bool> task_running{false};
  // A stop is in progress, or the application is exiting.
  std::atomic<bool> stopping{false};
  // The host was asked to close, announced it is closing, or its channel ended.
  std::atomic<bool> closing{false};
  // The host completed its ready handshake.
  std::atomic<bool> ready{false};
  LivePlayerLimits limits;
};

// The `host` slot while its lock is held: whoever registers, reaps, takes out or
// writes to the host holds one.
class LockedHost {
 public:
  explicit LockedHost(LivePlayerState& state) : state_(state), lock_(state.host_mutex) {}
  std::optional<LivePlayerHost>& slot() { return state_.host; }
  LivePlayerState& state() { return state_; }

 private:
  LivePlayerState& state_;
  std::lock_guard<HostLock> lock_;
};

// Polls the registered host without waiting: true while it runs. A host that has
// exited is reaped (its handles closed, the slot emptied, `closing` cleared) and
// counts as not running, as does an empty slot. A failed poll: the system's text.
Result<bool> reap_live_player_host(LockedHost& host);

// The start-up error slot emptied under its own lock.
void clear_startup_error(LivePlayerState& state);

// "exit code: " and the code in decimal, or in lower-case hexadecimal with "0x" when its high
// bit is set.
std::string exit_status_text(std::uint32_t code);

}  // namespace kova::update
