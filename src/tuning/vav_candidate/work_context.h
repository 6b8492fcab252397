#pragma once
// What the Vav measurements run with: the machine, the process's document writer and
// hardware write lock, and the lookup of the latest safe baseline.
#include <functional>

#include "platform/platform.h"
#include "storage/atomic_writer.h"
#include "tuning/hardware_write_lock.h"
#include "tuning/vav_candidate/safe_baseline.h"

namespace kova::tuning::vav {

struct VavWorkContext {
  platform::Platform& platform;
  storage::AtomicWriter& writer;
  HardwareWriteLock& lock;
  LatestSafeBaseline safe_baseline = no_latest_safe_baseline;
  // Runs on the caller's thread once a written value is in force, before the caller
  // waits or measures; the test stand-in ends its process there as a kill would.
  std::function<void()> during_hold;
};

}  // namespace kova::tuning::vav
