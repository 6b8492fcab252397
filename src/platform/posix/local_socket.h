#pragma once
// One request, one answer over a Unix socket in a private folder: the client writes
// its request and closes its sending side, the server answers and closes. A socket
// path too long for a socket address is reached through a descriptor of its folder
// (socket_address.h).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/result.h"

namespace kova::platform::posix {

class LocalSocketServer {
 public:
  using Handler = std::function<std::string(const std::string& request)>;
  // Serves `path` (a socket only this user may open): each client on a thread of its
  // own, up to kMaxClients at once, each within its own deadline, so a client that
  // stays silent delays no other. nullptr (and no error) when a live server already
  // answers there.
  static constexpr int kMaxClients = 16;
  static Result<std::unique_ptr<LocalSocketServer>> listen(const std::string& path, Handler handler);
  // Stops serving (after the clients being served) and removes the socket.
  ~LocalSocketServer();
  LocalSocketServer(const LocalSocketServer&) = delete;
  LocalSocketServer& operator=(const LocalSocketServer&) = delete;

 private:
  LocalSocketServer() = default;
  void serve();
  void serve_client(int fd);
  std::string path_;
  Handler handler_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
  std::mutex clients_mutex_;
  std::condition_variable client_ended_;
  int clients_ = 0;
  bool stopping_ = false;
};

// The answer of the server at `path`; nullopt when nobody listens there.
Result<std::optional<std::string>> local_socket_request(const std::string& path, const std::string& request,
                                                        std::chrono::milliseconds time_limit);

}  // namespace kova::platform::posix
