#pragma once
// The one lock of hardware changes in the process: every register restore and every
// start-up journal replay holds it from before it opens its PawnIO handle until after
// that handle is closed, so that no two register-changing handles are ever open at
// once. Not recursive: it is taken exactly once on every path. The PawnIO channel
// never takes it. Lock order: the Vav session lock, then this one, never the reverse.
#include <mutex>

namespace kova::tuning {

struct HardwareWriteLock {
  std::mutex mutex;
};

// Held for as long as it lives; a function that must run under the lock takes one as
// its proof, so its caller cannot forget to take the lock nor take it twice.
using HardwareWriteGuard = std::lock_guard<std::mutex>;

}  // namespace kova::tuning
