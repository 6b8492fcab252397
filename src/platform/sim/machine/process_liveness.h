#pragma once
// Which processes of the program still run. Every process of the executable on the
// machine holds a lock on the byte of one shared file that its process id names; the
// host's kernel drops the lock when the process ends, also when it is killed, so any
// other process can tell a live entry from one whose process died.
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"

namespace kova::platform::sim {

// The shared file under the machine's root.
inline constexpr const char* kSimLivenessFile = "machine.live";

class ProcessLiveness {
 public:
  static Result<std::unique_ptr<ProcessLiveness>> open(const std::string& path);
  ~ProcessLiveness();
  ProcessLiveness(const ProcessLiveness&) = delete;
  ProcessLiveness& operator=(const ProcessLiveness&) = delete;

  // Marks `pid` as this process's while it runs.
  Result<void> hold(std::uint32_t pid);
  void release(std::uint32_t pid);
  // Whether some other holder keeps `pid` alive (a pid this object holds is not seen).
  bool held_elsewhere(std::uint32_t pid);
  // The open file description the locks belong to: a child that keeps it open keeps
  // them held after this object is gone.
  int descriptor() const { return fd_; }

 private:
  explicit ProcessLiveness(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace kova::platform::sim
