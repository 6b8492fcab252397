#pragma once
// One running desktop application per user: the first start listens on a Unix
// socket named after the application; a later start hands its arguments and
// working folder to it over that socket and ends.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

class SingleInstance {
 public:
  using Receiver = std::function<void(InstanceMessage)>;

  // Either this process is first (`first` listens), or a live first instance took
  // `ours` and this process should end.
  struct Claim {
    std::unique_ptr<SingleInstance> first;
    bool handed_over = false;
  };

  // Hands `ours` to a first instance answering on `socket_path`, or becomes the first:
  // a socket file nobody answers on is left over from a crash and is replaced.
  static Result<Claim> claim(const std::string& socket_path, const InstanceMessage& ours);

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  // Stops listening and removes the socket file (when it is still ours), so a later
  // start is first again.
  ~SingleInstance();

  // Calls `receiver` on the listening thread with each later start's message. Only
  // processes of the same user are heard.
  void start(Receiver receiver);
  const std::string& path() const { return path_; }

 private:
  // What tells our socket file from a successor's (inode numbers get reused).
  struct FileStamp {
    unsigned long inode = 0;
    long long changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static std::optional<FileStamp> stamp_of(const std::string& path);

  SingleInstance(std::string path, int listen_fd, int wake_read, int wake_write, FileStamp stamp);
  void serve();
  void serve_one(int fd);

  std::string path_;
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  FileStamp stamp_;
  Receiver receiver_;
  std::thread listener_;
};

}  // namespace kova::platform::shell
