#pragma once
// What the tuning stand-in's steps run with: the machine, the process's document
// writer and hardware write lock, and the machine's outside control.
#include <functional>
#include <string>

#include "platform/platform.h"
#include "storage/atomic_writer.h"
#include "tuning/hardware_write_lock.h"

namespace kova::testing {

struct TuningDrive {
  platform::Platform& platform;
  storage::AtomicWriter& writer;
  tuning::HardwareWriteLock& lock;
  // Answers a machine-control request (JSON text in, JSON text out).
  std::function<std::string(const std::string&)> control;
};

}  // namespace kova::testing
