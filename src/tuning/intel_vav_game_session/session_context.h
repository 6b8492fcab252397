#pragma once
// What the session's operations need of the process: the machine, the one document
// writer, the hardware write lock and the game library.
#include "games/games_context.h"
#include "platform/platform.h"
#include "storage/atomic_writer.h"
#include "tuning/hardware_write_lock.h"

namespace kova::tuning::vav {

struct VavGameContext {
  platform::Platform& platform;
  storage::AtomicWriter& writer;
  HardwareWriteLock& hardware_write_lock;
  games::GamesContext& games;
};

}  // namespace kova::tuning::vav
