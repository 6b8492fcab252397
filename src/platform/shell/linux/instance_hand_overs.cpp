// The running instance's side of a hand-over: every later start's connection is
// served side by side on one thread, each within its own deadline.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/shell/single_instance.h"
#include "platform/shell/linux/unix_instance_state.h"
#include "platform/shell/linux/unix_socket.h"

namespace kova::platform::shell {
namespace {

// Connections held at once. A new one beyond it takes the place of the oldest that
// has sent nothing yet: a start sends its line at once, so silent connections never
// keep it waiting in the queue.
constexpr std::size_t kMaxOpenHandOvers = 64;
// After an accept failed for want of resources, the listener rests this long rather
// than spin on a queue it cannot take from.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);

struct HandOver {
  Fd fd;
  std::string got;
  SteadyTime deadline;
  bool done = false;
};

enum class Progress { Waiting, Line, Ended };

// Takes what has arrived without waiting; a whole line is left in `got`.
Progress read_available(HandOver& h) {
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(h.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::Waiting : Progress::Ended;
    if (n == 0) return Progress::Ended;
    h.got.append(buffer, static_cast<std::size_t>(n));
    if (const std::size_t nl = h.got.find('\n'); nl != std::string::npos) {
      h.got.resize(nl);
      return Progress::Line;
    }
    if (h.got.size() > kMaxInstanceLineBytes) return Progress::Ended;
  }
}

bool from_same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Until the earliest of the connections' deadlines and `also` (none: no limit).
int poll_timeout_ms(const std::vector<HandOver>& open, std::optional<SteadyTime> also,
                    SteadyTime now) {
  for (const auto& h : open) also = also ? std::min(*also, h.deadline) : h.deadline;
  if (!also) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*also - now).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

bool is_silent(const HandOver& h) { return h.got.empty(); }

bool has_room(const std::vector<HandOver>& open) {
  return open.size() < kMaxOpenHandOvers || std::ranges::any_of(open, is_silent);
}

// Makes room for one more connection; false when every open one is mid-line.
bool make_room(std::vector<HandOver>& open) {
  if (open.size() < kMaxOpenHandOvers) return true;
  const auto silent = std::ranges::find_if(open, is_silent);
  if (silent == open.end()) return false;
  open.erase(silent);
  return true;
}

}  // namespace

void SingleInstance::serve() {
  std::vector<HandOver> open;
  std::vector<pollfd> fds;
  std::optional<SteadyTime> resting_until;
  while (true) {
    const auto before = std::chrono::steady_clock::now();
    if (resting_until && before >= *resting_until) resting_until.reset();
    fds.clear();
    fds.push_back({state_->wake_read, POLLIN, 0});
    // A negative descriptor is skipped: then new connections wait queued.
    const bool accepting = !resting_until && has_room(open);
    fds.push_back({accepting ? state_->listen : -1, POLLIN, 0});
    for (const auto& h : open) fds.push_back({h.fd.get(), POLLIN, 0});
    const int n = ::poll(fds.data(), fds.size(), poll_timeout_ms(open, resting_until, before));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[0].revents != 0) return;

    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < open.size(); ++i) {
      HandOver& h = open[i];
      const Progress progress = fds[i + 2].revents != 0 ? read_available(h) : Progress::Waiting;
      if (progress == Progress::Line) {
        if (auto message = decode_instance_message(h.got)) {
          const bool ending = answers_ending();
          if (!ending && state_->receiver) state_->receiver(std::move(*message));
          const std::string_view answer = ending ? kInstanceEnding : kInstanceTaken;
          // The queue of a fresh connection always has room for the answer.
          (void)::send(h.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
      h.done = progress != Progress::Waiting || now >= h.deadline;
    }
    std::erase_if(open, [](const HandOver& h) { return h.done; });

    if (fds[1].revents == 0) continue;
    while (make_room(open)) {
      Fd fd(::accept4(state_->listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd.valid()) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          resting_until = now + kAcceptRest;
        break;
      }
      if (from_same_user(fd.get())) open.push_back({std::move(fd), {}, now + state_->peer_wait});
    }
  }
}

}  // namespace kova::platform::shell
