#pragma once
// What every tweak operation works with: the platform, the document writer, the
// application's version (stamped into snapshots) and the process-wide tweak state.
// The application creates one TweakProcessState for the life of the process.
#include <atomic>
#include <mutex>
#include <stop_token>
#include <string>

#include "platform/platform.h"
#include "storage/atomic_writer.h"
#include "tweaks/measured/owned_timer_request.h"

namespace kova::tweaks {

struct TweakProcessState {
  // Serialises the tweak transactions (apply, revert, disable; the one-click apply
  // holds it for its batch). Taken before the timer guard, never inside it.
  std::mutex transaction_lock;
  TimerProcessState timer;
  // Set while a tweak performance comparison runs: one at a time.
  std::atomic<bool> comparison_running{false};
  // The process's ending: the waits on a service's state end at it.
  std::stop_token ending;
};

struct TweakContext {
  platform::Platform& platform;
  storage::AtomicWriter& writer;
  std::string app_version;
  TweakProcessState& state;
};

// Proof that the caller holds the transaction lock.
using TweakTransactionLock = std::unique_lock<std::mutex>;
inline TweakTransactionLock lock_tweak_transactions(TweakContext& context) {
  return TweakTransactionLock(context.state.transaction_lock);
}

}  // namespace kova::tweaks
