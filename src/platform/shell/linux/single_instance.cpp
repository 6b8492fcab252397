#include "platform/shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/socket_address.h"
#include "platform/shell/linux/unix_instance_state.h"
#include "platform/shell/linux/unix_socket.h"

namespace kova::platform::shell {
namespace {

using namespace std::chrono_literals;

// How often a start looks again at a lock holder that does not listen yet.
constexpr auto kListenPoll = 10ms;

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// How often a start knocks again on a holder that answered it is ending.
constexpr auto kEndingPoll = 100ms;
constexpr int kBacklog = 64;

enum class Knock { Answered, Ending, NobodyThere, Unconfirmed, Failed };

// Offers `line` to whoever listens on `path`.
Knock knock(const std::string& path, const posix::SocketAddress& address, const std::string& line,
            std::chrono::milliseconds wait, Error* error) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    *error = socket_error("socket for", path, errno);
    return Knock::Failed;
  }
  // A listener whose queue is full makes connect wait; it waits no longer than this.
  const timeval limit{static_cast<time_t>(wait.count() / 1000),
                      static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.un), sizeof address.un) != 0) {
    const int e = errno;
    if (e == ENOENT || e == ECONNREFUSED) return Knock::NobodyThere;
    *error = socket_error("connect to", path, e);
    return e == EAGAIN || e == ETIMEDOUT || e == EINTR ? Knock::Unconfirmed : Knock::Failed;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (!send_all(fd.get(), line, deadline)) {
    *error =
        Error{"single instance: the running instance at " + path + " did not take the arguments"};
    return Knock::Unconfirmed;
  }
  const auto ack = read_line(fd.get(), deadline);
  if (ack && *ack + "\n" == kInstanceEnding) return Knock::Ending;
  if (!ack || *ack + "\n" != kInstanceTaken) {
    *error = Error{"single instance: the running instance at " + path +
                   " did not confirm the arguments"};
    return Knock::Unconfirmed;
  }
  return Knock::Answered;
}

// Only the lock holder gets here: a file at `path` is a crashed holder's socket.
Result<Fd> listen_on(const std::string& path, const posix::SocketAddress& address) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail(socket_error("remove the stale socket", path, errno));
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fail(socket_error("socket for", path, errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.un), sizeof address.un) != 0)
    return fail(socket_error("bind", path, errno));
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0)
    return fail(socket_error("chmod", path, errno));
  if (::listen(fd.get(), kBacklog) != 0) return fail(socket_error("listen on", path, errno));
  return fd;
}

}  // namespace

Result<SingleInstance::Claim> SingleInstance::claim(const std::string& socket_path,
                                                    const InstanceMessage& ours,
                                                    const ClaimTiming& timing) {
  // The socket's folder holds the lock and the socket: only this user may enter it.
  if (auto made = posix::make_private_folder(folder_of(socket_path)); !made)
    return fail("single instance: " + made.error().message);
  const std::string lock_path = instance_lock_path(socket_path);
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (!lock.valid()) return fail(socket_error("open the lock", lock_path, errno));
  auto address = posix::socket_address(socket_path);
  if (!address) return fail("single instance: " + address.error().message);
  const std::string line = encode_instance_message(ours) + "\n";

  const auto stop_waiting = std::chrono::steady_clock::now() + timing.listen_wait;
  int unconfirmed = 0;
  bool waiting_told = false;
  bool said_ending = false;
  while (true) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(socket_error("lock", lock_path, errno));
    Error error;
    const Knock knocked = knock(socket_path, **address, line, timing.peer_wait, &error);
    switch (knocked) {
      case Knock::Answered:
        return Claim{nullptr, true};
      case Knock::Failed:
        return fail(std::move(error));
      case Knock::Unconfirmed:
        // It takes the connection but never answers: it hangs.
        if (++unconfirmed >= timing.hand_over_attempts) return Claim{nullptr, false, false, true};
        break;
      case Knock::Ending:
      case Knock::NobodyThere:
        // The holder is between taking the lock and listening, on its way out, or
        // hangs without listening.
        said_ending = said_ending || knocked == Knock::Ending;
        if (std::chrono::steady_clock::now() >= stop_waiting) return Claim{nullptr, false, said_ending, !said_ending};
        if (!waiting_told && timing.waiting) timing.waiting();
        waiting_told = true;
        std::this_thread::sleep_for(knocked == Knock::Ending ? kEndingPoll : kListenPoll);
        break;
    }
  }

  auto listening = listen_on(socket_path, **address);
  if (!listening) return fail(std::move(listening.error()));
  const auto stamp = socket_stamp_of(socket_path);
  if (!stamp) return fail(socket_error("stat", socket_path, errno));
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return fail(socket_error("wake pipe for", socket_path, errno));
  auto state = std::make_unique<State>();
  state->path = socket_path;
  state->lock = lock.release();
  state->listen = listening->release();
  state->wake_read = wake[0];
  state->wake_write = wake[1];
  state->stamp = *stamp;
  state->peer_wait = timing.peer_wait;
  return Claim{std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state))), false};
}

std::optional<SocketStamp> socket_stamp_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return SocketStamp{
      static_cast<unsigned long>(st.st_ino),
      static_cast<long long>(st.st_ctim.tv_sec) * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

const std::string& SingleInstance::path() const { return state_->path; }

SingleInstance::~SingleInstance() {
  if (state_->listener.joinable()) {
    const char stop = 'x';
    while (::write(state_->wake_write, &stop, 1) < 0 && errno == EINTR) {
    }
    state_->listener.join();
  }
  // Remove the file only if it is still the one we bound: it may have been replaced
  // behind our back by someone who does not take the lock.
  if (socket_stamp_of(state_->path) == state_->stamp) ::unlink(state_->path.c_str());
  ::close(state_->listen);
  ::close(state_->wake_read);
  ::close(state_->wake_write);
  // Last: a start that finds the lock free must find no socket of ours left.
  if (state_->lock >= 0) ::close(state_->lock);
}

void SingleInstance::remove_socket_file() {
  if (socket_stamp_of(state_->path) == state_->stamp) ::unlink(state_->path.c_str());
}

bool SingleInstance::answers_ending() const {
  return ending_for_good_ || (state_->ending && state_->ending());
}

void SingleInstance::start(Receiver receiver, EndingQuery ending) {
  if (state_->listener.joinable()) return;
  state_->receiver = std::move(receiver);
  state_->ending = std::move(ending);
  state_->listener = std::thread([this] { serve(); });
}

}  // namespace kova::platform::shell
