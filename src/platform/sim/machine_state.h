#pragma once
// What the simulated machine is: seeded from a machine profile and kept in its state
// file, so a restart of the executable finds the machine as it was left.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kova::platform::sim {

struct SimProcess {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::string exe_name;    // as the process snapshot shows it
  std::string image_path;  // Win32 form, e.g. C:\Windows\System32\svchost.exe
  std::uint64_t creation_filetime = 0;
  std::uint32_t session_id = 1;
  // Refuses even PROCESS_QUERY_LIMITED_INFORMATION (some protected processes).
  bool deny_limited_query = false;
  // The executable being run on this machine (the Kova process itself).
  bool is_self = false;
};

struct SimWindow {
  std::uint64_t handle = 0;
  std::uint32_t pid = 0;
  bool visible = true;
  bool minimized = false;
  std::string title;
};

struct MachineState {
  std::string profile_name;
  std::string computer_name;
  std::string user_name;
  std::string user_domain;
  std::vector<SimProcess> processes;
  std::vector<SimWindow> windows;
  std::optional<std::uint64_t> foreground_window;
  std::uint32_t next_pid = 1000;
  std::uint64_t next_window_handle = 0x10000;
};

}  // namespace kova::platform::sim

#include "core/result.h"

namespace kova::platform::sim {

// The state file's JSON form.
std::string encode_machine_state(const MachineState& state);
Result<MachineState> decode_machine_state(std::string_view text);

}  // namespace kova::platform::sim
