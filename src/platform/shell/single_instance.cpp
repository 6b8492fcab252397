/*
 * Lets the first start of a program own a Unix socket and has later starts hand it their
 * arguments. claim knocks on the path: a confirmed message means an instance is running, while
 * nobody there leads to removing the leftover file and binding a new socket. start then runs serve
 * on its own thread, which takes one client at a time, passes the decoded message to the receiver
 * and sends the ack. Message and ack are each one line ended by a newline. The destructor stops
 * and joins that thread before closing its descriptors.
 */
#include "platform/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace kova::platform::shell {
namespace {

constexpr std::size_t kMaxMessageBytes = 1u << 20;
// How long either side waits for the other's next bytes.
constexpr int kPeerWaitMs = 3000;
constexpr std::string_view kAck = "ok\n";

std::string errno_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

Error socket_error(std::string_view step, const std::string& path, int error) {
  return Error{"single instance: " + std::string(step) + " " + path + ": " + errno_text(error)};
}

// Owns one descriptor and closes it on destruction; -1 means none. Copying is deleted because two
// owners would close the same number twice, and the second close could hit a descriptor opened in
// between.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A socket address for `path`. A Unix socket name has room for about 100 bytes; a
// longer path (a deep user or build folder) is reached through a descriptor of its
// folder instead, "/proc/self/fd/N/<name>", which the kernel resolves like the path.
class SocketAddress {
 public:
  // The path is split after its last slash: "/run/u/app.sock" gives the folder "/run/u/" and the
  // name "app.sock", and with folder descriptor 5 the address becomes "/proc/self/fd/5/app.sock".
  // A path without a slash uses the current folder. Just the name must then fit, however deep the
  // folder is.
  static Result<SocketAddress> of(const std::string& path) {
    SocketAddress a;
    if (a.fill(path)) return a;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    a.folder_ = std::make_shared<Fd>(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (a.folder_->get() < 0) return fail(socket_error("open the folder of", path, errno));
    if (!a.fill("/proc/self/fd/" + std::to_string(a.folder_->get()) + "/" + name))
      return fail("single instance: the socket name is too long (" +
                  std::to_string(name.size()) + " bytes): " + path);
    return a;
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof address_; }

 private:
  bool fill(const std::string& path) {
    address_ = {};
    address_.sun_family = AF_UNIX;
    // An equal size is refused too, since one byte must stay zero to end the name: with Linux's
    // 108-byte field the longest path is 107 bytes.
    if (path.size() >= sizeof(address_.sun_path)) return false;
    path.copy(address_.sun_path, path.size());
    return true;
  }
  sockaddr_un address_{};
  std::shared_ptr<Fd> folder_;  // keeps the descriptor the long form names open
};

// Waits for `events` on `fd` until `deadline`; false on timeout or error.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is rounded down to whole milliseconds, so less than 1 ms counts as a timeout.
    // It is worked out anew on each pass, so interrupted polls do not extend the wait.
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    // A hang-up or socket error also makes poll return a positive count; the send or recv that
    // follows then reports it.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a peer that has closed into an error return; without it, SIGPIPE would by
    // default end the process. A short send is normal, and the loop goes on with the rest.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to the first newline (not kept); nullopt on timeout, EOF first, or excess.
std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char buffer[4096];
  // The limit is checked before each read, so a line can pass 1048576 bytes by up to one 4096-byte
  // buffer before it is given up.
  while (line.size() <= kMaxMessageBytes) {
    if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    const std::string_view got(buffer, static_cast<std::size_t>(n));
    // Bytes after the newline are dropped, which suits a protocol where each side sends one line
    // per connection.
    if (const std::size_t nl = got.find('\n'); nl != std::string_view::npos) {
      line.append(got.substr(0, nl));
      return line;
    }
    line.append(got);
  }
  return std::nullopt;
}

// NobodyThere lets claim take the path over, while Failed makes it give up, because something may
// be running there that did not answer properly.
enum class Knock { Answered, NobodyThere, Failed };

// Offers `message` to whoever listens on `path`.
Knock knock(const std::string& path, const SocketAddress& address, const std::string& message,
            Error* error) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    *error = socket_error("socket for", path, errno);
    return Knock::Failed;
  }
  if (::connect(fd.get(), address.get(), address.size()) != 0) {
    const int e = errno;
    // ENOENT means there is no socket file, ECONNREFUSED that the file exists but no socket is
    // listening behind it. Other errors prove neither, so they must not lead to the file being
    // removed.
    if (e == ENOENT || e == ECONNREFUSED) return Knock::NobodyThere;
    *error = socket_error("connect to", path, e);
    return Knock::Failed;
  }
  // One deadline covers both the sending and the ack: if sending takes 1000 ms, 2000 ms are left
  // for the reply.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
  // The newline ends the message for read_line on the other side, so the message itself must not
  // hold a raw one.
  if (!send_all(fd.get(), message + "\n", deadline)) {
    *error =
        Error{"single instance: the running instance at " + path + " did not take the arguments"};
    return Knock::Failed;
  }
  const auto ack = read_line(fd.get(), deadline);
  // read_line strips the newline, so it is put back before comparing with kAck.
  if (!ack || *ack + "\n" != kAck) {
    *error = Error{"single instance: the running instance at " + path +
                   " did not confirm the arguments"};
    return Knock::Failed;
  }
  return Knock::Answered;
}

}  // namespace

std::string encode_instance_message(const InstanceMessage& message) {
  json::Value args = json::Value::array();
  for (const auto& a : message.args) args.push_back(json::Value(a));
  json::Value root = json::Value::object();
  root.push("args", std::move(args));
  root.push("cwd", json::Value(message.cwd));
  return json::write_compact(root);
}

// Checks each element before copying it, so one argument that is not a string rejects the whole
// message. Extra members are ignored.
Result<InstanceMessage> decode_instance_message(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return fail("single instance: unreadable message: " + root.error().message);
  const json::Value* args = root->find("args");
  const json::Value* cwd = root->find("cwd");
  if (!root->is_object() || !args || !args->is_array() || !cwd || !cwd->is_string())
    return fail("single instance: the message needs \"args\" (strings) and \"cwd\"");
  InstanceMessage message;
  for (const json::Value& a : *args->as_array()) {
    if (!a.is_string())
      return fail("single instance: the message needs \"args\" (strings) and \"cwd\"");
    message.args.push_back(*a.as_string());
  }
  message.cwd = *cwd->as_string();
  return message;
}

std::string instance_socket_path(const std::string& folder, const std::string& identifier) {
  // An empty folder gives a path relative to the current folder: "app" becomes "app.sock", while
  // the folder "/run/u" gives "/run/u/app.sock" with or without its trailing slash.
  if (folder.empty()) return identifier + ".sock";
  return folder + (folder.back() == '/' ? "" : "/") + identifier + ".sock";
}

// Answers with an owner object when this process became the first instance, or with no object and
// true when a running one confirmed our message. Every other outcome is an error, including a peer
// that accepts the connection but does not confirm.
Result<SingleInstance::Claim> SingleInstance::claim(const std::string& socket_path,
                                                    const InstanceMessage& ours) {
  auto address = SocketAddress::of(socket_path);
  if (!address) return fail(std::move(address.error()));
  const std::string message = encode_instance_message(ours);

  // Two starts at the same moment: the one that loses the bind knocks again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Error error;
    switch (knock(socket_path, *address, message, &error)) {
      case Knock::Answered:
        return Claim{nullptr, true};
      case Knock::Failed:
        return fail(std::move(error));
      case Knock::NobodyThere:
        break;
    }
    // Nobody answers: whatever file is there was left behind by a crash.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
      return fail(socket_error("remove the stale socket", socket_path, errno));

    Fd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listen_fd.get() < 0) return fail(socket_error("socket for", socket_path, errno));
    if (::bind(listen_fd.get(), address->get(), address->size()) != 0) {
      // Another start bound the path after our unlink, so the next round knocks on it; after three
      // rounds claim gives up.
      if (errno == EADDRINUSE) continue;
      return fail(socket_error("bind", socket_path, errno));
    }
    // Only this user may connect (the folder should already be private).
    ::chmod(socket_path.c_str(), S_IRUSR | S_IWUSR);
    // From here on clients can connect, but nobody answers until start is called. Up to about 8
    // wait in the backlog, each for at most its own 3000 ms, so start should follow soon.
    if (::listen(listen_fd.get(), 8) != 0)
      return fail(socket_error("listen on", socket_path, errno));
    // Must come after the chmod, which updates the file's change time; an earlier stamp could
    // differ from the file's and make the destructor leave it behind.
    const auto stamp = stamp_of(socket_path);
    if (!stamp) return fail(socket_error("stat", socket_path, errno));

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0)
      return fail(socket_error("wake pipe for", socket_path, errno));
    // release hands the listening descriptor to the new object; otherwise listen_fd would close it
    // on return.
    return Claim{std::unique_ptr<SingleInstance>(new SingleInstance(
                     socket_path, listen_fd.release(), wake[0], wake[1], *stamp)),
                 false};
  }
  return fail("single instance: another start keeps taking " + socket_path);
}

// An inode number can be reused once a file is deleted, so the change time is added to tell a
// replacement apart. It is kept in nanoseconds: 5 s and 7 ns become 5000000007.
std::optional<SingleInstance::FileStamp> SingleInstance::stamp_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{
      static_cast<unsigned long>(st.st_ino),
      static_cast<long long>(st.st_ctim.tv_sec) * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

SingleInstance::SingleInstance(std::string path, int listen_fd, int wake_read, int wake_write,
                               FileStamp stamp)
    : path_(std::move(path)),
      listen_fd_(listen_fd),
      wake_read_(wake_read),
      wake_write_(wake_write),
      stamp_(stamp) {}

SingleInstance::~SingleInstance() {
  // Not joinable means start was never called, so there is no thread to stop. The join waits for a
  // client being served to finish, and the object must not be destroyed from its own receiver,
  // which would make the thread join itself.
  if (listener_.joinable()) {
    const char stop = 'x';
    while (::write(wake_write_, &stop, 1) < 0 && errno == EINTR) {
    }
    listener_.join();
  }
  // Remove the file only if it is still the one we bound: a later first instance
  // may have replaced it after we stopped answering.
  if (stamp_of(path_) == stamp_) ::unlink(path_.c_str());
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

void SingleInstance::start(Receiver receiver) {
  // A second call changes nothing, and its receiver is dropped. The receiver is stored before the
  // thread starts because serve_one reads it without a lock.
  if (listener_.joinable()) return;
  receiver_ = std::move(receiver);
  listener_ = std::thread([this] { serve(); });
}

void SingleInstance::serve() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop byte is looked at before the listening socket, so a waiting client does not delay
    // shutdown. The byte is left unread, since the thread ends here.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    Fd fd(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    // A failed accept, such as a client that has already gone, costs that one connection and not
    // the listener.
    if (fd.get() < 0) continue;
    serve_one(fd.get());
  }
}

void SingleInstance::serve_one(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel supplies the peer's user id, so the client cannot choose it. Returning without an
  // ack closes the connection, and the other start then reports that its arguments were not
  // confirmed.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
    return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
  const auto line = read_line(fd, deadline);
  if (!line) return;
  auto message = decode_instance_message(*line);
  if (!message) return;
  // Runs on the listener thread and before the ack, so "ok" means the receiver has returned. The
  // receiver must be quick: its time counts against the same 3000 ms, and past that no ack is sent
  // although the message was delivered.
  if (receiver_) receiver_(std::move(*message));
  send_all(fd, kAck, deadline);
}

}  // namespace kova::platform::shell
