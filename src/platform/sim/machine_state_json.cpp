#include "json/json.h"
#include "platform/sim/machine_state.h"

namespace kova::json {

using platform::sim::MachineState;
using platform::sim::SimProcess;
using platform::sim::SimWindow;

template <>
struct Record<SimProcess> {
  static auto layout() {
    return record<SimProcess>("SimProcess", field("pid", &SimProcess::pid),
                              field_or("parent_pid", &SimProcess::parent_pid, 0u),
                              field("exe_name", &SimProcess::exe_name),
                              field_or("image_path", &SimProcess::image_path, ""),
                              field_or("creation_filetime", &SimProcess::creation_filetime, 0ull),
                              field_or("session_id", &SimProcess::session_id, 1u),
                              field_or("deny_limited_query", &SimProcess::deny_limited_query, false),
                              field_or("is_self", &SimProcess::is_self, false));
  }
};

template <>
struct Record<SimWindow> {
  static auto layout() {
    return record<SimWindow>("SimWindow", field("handle", &SimWindow::handle), field("pid", &SimWindow::pid),
                             field_or("visible", &SimWindow::visible, true),
                             field_or("minimized", &SimWindow::minimized, false),
                             field_or("title", &SimWindow::title, ""));
  }
};

template <>
struct Record<MachineState> {
  static auto layout() {
    return record<MachineState>(
        "MachineState", field("profile_name", &MachineState::profile_name),
        field("computer_name", &MachineState::computer_name), field("user_name", &MachineState::user_name),
        field("user_domain", &MachineState::user_domain), field("processes", &MachineState::processes),
        field_or("windows", &MachineState::windows, {}),
        optional_field("foreground_window", &MachineState::foreground_window),
        field_or("next_pid", &MachineState::next_pid, 1000u),
        field_or("next_window_handle", &MachineState::next_window_handle, 0x10000ull));
  }
};

}  // namespace kova::json

namespace kova::platform::sim {

std::string encode_machine_state(const MachineState& state) { return json::to_pretty(state); }

Result<MachineState> decode_machine_state(std::string_view text) { return json::decode_text<MachineState>(text); }

}  // namespace kova::platform::sim
