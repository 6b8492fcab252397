#pragma once
// What the Linux single instance holds: its lock, socket, wake-up pipe and listener
// (single_instance.cpp, instance_hand_overs.cpp).
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/shell/single_instance.h"

namespace kova::platform::shell {

// What tells our socket file from a successor's (inode numbers get reused).
struct SocketStamp {
  unsigned long inode = 0;
  long long changed_ns = 0;
  bool operator==(const SocketStamp&) const = default;
};
std::optional<SocketStamp> socket_stamp_of(const std::string& path);

struct SingleInstance::State {
  std::string path;
  int lock = -1;
  int listen = -1;
  int wake_read = -1;
  int wake_write = -1;
  SocketStamp stamp;
  std::chrono::milliseconds peer_wait{};
  Receiver receiver;
  EndingQuery ending;
  std::thread listener;
};

}  // namespace kova::platform::shell
