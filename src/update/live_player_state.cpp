/*
 * Reaps an exited host under the slot's lock, clears the start-up error under its own, and words
 * exit codes.
 */
#include "update/live_player_state.h"

#include <cstdio>

#include "platform/sys_error.h"
#include "update/component_folder.h"

namespace kova::update {

Result<bool> reap_live_player_host(LockedHost& host) {
  auto& slot = host.slot();
  if (!slot) return false;
  auto code = slot->process->exit_code();
  if (!code) return fail(platform::os_error_text(code.error()));
  // The poll worked but there is no exit code yet: the host still runs.
  if (!*code) return true;
  slot.reset();
  // Cleared with the slot, so the next host does not start out marked as closing.
  host.state().closing.exchange(false);
  return false;
}

void clear_startup_error(LivePlayerState& state) {
  std::lock_guard lock(state.startup_error_mutex);
  state.startup_error.reset();
}

std::string exit_status_text(std::uint32_t code) {
  // 0xC0000005 gives "exit code: 0xc0000005", while 1 gives "exit code: 1".
  if (code & 0x8000'0000u) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", code);
    return std::string("exit code: ") + hex;
  }
  return "exit code: " + std::to_string(code);
}

}  // namespace kova::update
