#pragma once
// The facts a process identity is built from. A pid alone never names a process
// safely (Windows reuses ids); pid + creation time does, with the image path beside.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/processes.h"
#include "platform/user_windows.h"

namespace kova::storage {

struct ProcessListEntry {
  std::string exe_name;
  std::uint32_t pid = 0;
  bool operator==(const ProcessListEntry&) const = default;
};

struct InteractiveProcesses {
  std::optional<std::uint32_t> foreground_pid;
  std::set<std::uint32_t> visible_pids;
};

// Every process of a fresh snapshot, in snapshot order; empty names are skipped.
// Never fails: a failed snapshot gives an empty list. Only for callers that merely
// show whether something runs, where an empty list is a harmless false "no".
std::vector<ProcessListEntry> list_processes(platform::Processes& processes);

// What a caller that answers a failed snapshot puts before the system's text.
inline constexpr std::string_view kProcessListFailed = "读取进程列表失败: ";

// The same list, but a snapshot that cannot be taken is a failure carrying the
// system's error text ("<message> (0x8007....)"). Restores, releases and recoveries
// use this one: an empty list from a failed snapshot must never read as "the process
// has exited", or a journal would be dropped while its change is still in place.
Result<std::vector<ProcessListEntry>> list_processes_checked(platform::Processes& processes);

// Whether a process of one fresh snapshot has exactly this image name (same length,
// ASCII letters compared without case, every other character exactly). A snapshot
// that cannot be taken is the failure, with the system's text: a caller for whom
// "not running" would be a harmless guess says so with value_or(false).
Result<bool> is_process_running(platform::Processes& processes, std::string_view exe_name);

Result<std::uint64_t> process_creation_time(platform::Processes& processes, std::uint32_t pid);
Result<std::string> query_process_image_path(platform::Processes& processes, std::uint32_t pid);
Result<std::uint32_t> process_session_id(platform::Processes& processes, std::uint32_t pid);

// The process owning the foreground window and every owner of a visible top-level
// window. Never fails: a failed enumeration gives the set gathered so far.
InteractiveProcesses interactive_process_ids(platform::UserWindows& windows);

// The enumeration callback of interactive_process_ids: adds the window's owner when
// the window is visible; always asks to continue.
bool visible_window_pid_callback(platform::UserWindows& windows, platform::WindowHandle window,
                                 std::set<std::uint32_t>& pids);

}  // namespace kova::storage
