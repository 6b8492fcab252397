#pragma once
// One running desktop application per user: the first start holds an exclusive
// lock on "<identifier>.lock" and listens on the Unix socket "<identifier>.sock"
// beside it; a later start hands its arguments and working folder over that socket
// and ends. The kernel drops the lock when its holder dies, so a crashed instance
// never blocks the next start, and only the holder ever removes or binds the socket.
// On Windows a named mutex stands for the lock and a named pipe for the socket.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kova::platform::shell {

struct InstanceMessage {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const InstanceMessage&) const = default;
};

// {"args":[...],"cwd":"..."}, one line.
std::string encode_instance_message(const InstanceMessage& message);
Result<InstanceMessage> decode_instance_message(std::string_view text);

// "<folder>/<identifier>.sock"
std::string instance_socket_path(const std::string& folder, const std::string& identifier);
// The lock beside a socket: "<folder>/<identifier>.lock".
std::string instance_lock_path(const std::string& socket_path);

// A running instance that no longer listens is ending: its safe exit is over within
// this (the component host's 15 s wait and the restores before it), so a start waits
// this long for it before it gives up.
inline constexpr std::chrono::milliseconds kInstanceEndWait{30'000};

// The running instance's answers to a hand-over: taken, or not taken because the
// instance is on its way out (the start then waits for it as for one that no longer
// listens). A start from before the second answer existed reads it as unconfirmed.
inline constexpr std::string_view kInstanceTaken = "ok\n";
inline constexpr std::string_view kInstanceEnding = "ending\n";

struct ClaimTiming {
  // How long either side waits for the other to send or confirm a hand-over.
  std::chrono::milliseconds peer_wait{3000};
  // Hand-overs that went unconfirmed before a start gives up.
  int hand_over_attempts = 3;
  // How long a start waits for a lock holder that does not listen (it is just
  // starting, or ending) or answers that it is ending, before it gives up.
  std::chrono::milliseconds listen_wait = kInstanceEndWait;
  // Called once when the start first finds the holder not listening, or ending, and
  // begins to wait.
  std::function<void()> waiting;
};

class SingleInstance {
 public:
  using Receiver = std::function<void(InstanceMessage)>;
  // Whether this instance is on its way out; asked on the listening thread.
  using EndingQuery = std::function<bool()>;

  // Either this process is first (`first` listens), or a live first instance took
  // `ours` and this process should end, or the holder was still there when
  // `listen_wait` was over and nothing was started: still ending (it answered so), or
  // not answering (it never listened, or never confirmed a hand-over: it hangs).
  struct Claim {
    std::unique_ptr<SingleInstance> first;
    bool handed_over = false;
    bool holder_still_ending = false;
    bool holder_not_answering = false;
  };

  // Becomes the first when the lock is free (a socket file found then was left by a
  // crash and is replaced), else hands `ours` to the holder. The socket's folder is
  // made private to this user. A hand-over the holder does not confirm is retried;
  // after the last attempt, or when the holder never listens, the claim fails and
  // says why, except for a holder that never listens, which the claim's answer names.
  static Result<Claim> claim(const std::string& socket_path, const InstanceMessage& ours,
                             const ClaimTiming& timing = {});

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  // Stops listening, removes the socket file (when it is still ours), then gives the
  // lock up, so a later start is first again.
  ~SingleInstance();

  // Calls `receiver` on the listening thread with each later start's message. Only
  // processes of the same user are heard; hand-overs are served side by side, each
  // within its own deadline, so a connection that stays silent delays no other.
  // While `ending` says so, a later start is answered kInstanceEnding and `receiver`
  // does not hear it.
  void start(Receiver receiver, EndingQuery ending = nullptr);
  // The process is on its way out: from now on every later start is answered that it
  // is ending (`receiver` and `ending` are no longer called), until the process ends
  // and the lock goes with it. So a process that still finishes work after its loop
  // keeps the next start waiting, told that it is ending, instead of running beside
  // it. The instance lives as long as the process; it is handed back (null for none).
  static SingleInstance* answer_ending_until_process_end(std::unique_ptr<SingleInstance> instance);
  // When the process is about to end: the socket file goes (when it is still ours);
  // the lock goes with the process. Nothing to do where the system removes the pipe.
  void remove_socket_file();
  const std::string& path() const;

 private:
  // What this platform's instance holds: the lock, socket and listener on Linux
  // (linux/unix_instance_state.h), the mutex, pipe and listener on Windows.
  struct State;
  explicit SingleInstance(std::unique_ptr<State> state);
  void serve();
  // Whether a later start is to be told this instance is ending.
  bool answers_ending() const;

  std::unique_ptr<State> state_;
  std::atomic<bool> ending_for_good_{false};
};

}  // namespace kova::platform::shell
