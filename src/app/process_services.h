#pragma once
// The objects the desktop process holds once for its whole life and hands to the
// subsystems: the document writer and each subsystem's process-wide state.
#include <stop_token>

#include "app/exit_steps.h"
#include "config/app_context.h"
#include "games/games_context.h"
#include "platform/platform.h"
#include "power_plan/hidden_attributes.h"
#include "storage/atomic_writer.h"
#include "tweaks/tweak_context.h"
#include "tuning/hardware_write_lock.h"
#include "tuning/voltage_search_registry.h"

namespace kova::app {

struct ProcessServices {
  explicit ProcessServices(platform::Platform& p)
      : platform(p), writer(p), tweaks{p, writer, config::kAppVersion, tweak_state} {
    tweak_state.ending = ending.get_token();
  }
  ProcessServices(const ProcessServices&) = delete;
  ProcessServices& operator=(const ProcessServices&) = delete;

  platform::Platform& platform;
  storage::AtomicWriter writer;
  tweaks::TweakProcessState tweak_state;
  tweaks::TweakContext tweaks;
  games::GamesProcessState games_state;
  power_plan::HiddenAttributeLock power_attributes_lock;
  tuning::HardwareWriteLock hardware_write_lock;
  tuning::VoltageSearchRegistry voltage_search_registry;
  // Requested once the event loop has ended: work that waits for the user (a mouse
  // measurement) stops instead of holding the process past its exit.
  std::stop_source ending;
  // The desktop's safe-exit steps, which an update install runs before its installer;
  // null in a process without the desktop.
  const ExitSteps* exit_steps = nullptr;
};

}  // namespace kova::app
