#include "storage/process_identity.h"

#include <algorithm>

#include "core/text.h"

namespace kova::storage {
namespace {

constexpr std::size_t kExeNameUnits = 260;
constexpr std::size_t kImagePathUnits = 32'768;

std::string pid_text(std::uint32_t pid) { return "PID " + std::to_string(pid); }

// Opens with limited query rights, runs `use`, and closes the handle whatever happens.
template <class T, class F>
Result<T> with_limited_handle(platform::Processes& processes, std::uint32_t pid, F use) {
  auto handle = processes.open_process(pid, platform::kProcessQueryLimitedInformation);
  if (!handle)
    return fail(pid_text(pid) + " 无法取得受限查询权限: " + platform::win32_hresult_text(handle.error()));
  Result<T> result = use(*handle);
  (void)processes.close_handle(*handle);
  return result;
}

}  // namespace

Result<std::vector<ProcessListEntry>> list_processes_checked(platform::Processes& processes) {
  std::vector<ProcessListEntry> out;
  auto snapshot = processes.snapshot();
  if (!snapshot) return fail(platform::win32_hresult_text(snapshot.error()));
  for (const auto& entry : *snapshot) {
    std::u16string_view name(entry.exe_file);
    name = name.substr(0, std::min(name.size(), kExeNameUnits));
    if (const auto nul = name.find(u'\0'); nul != std::u16string_view::npos) name = name.substr(0, nul);
    if (name.empty()) continue;
    out.push_back({text::utf16_to_utf8(name), entry.process_id});
  }
  return out;
}

std::vector<ProcessListEntry> list_processes(platform::Processes& processes) {
  auto list = list_processes_checked(processes);
  return list ? std::move(*list) : std::vector<ProcessListEntry>{};
}

Result<bool> is_process_running(platform::Processes& processes, std::string_view exe_name) {
  const auto list = list_processes_checked(processes);
  if (!list) return std::unexpected(list.error());
  return std::any_of(list->begin(), list->end(),
                     [&](const ProcessListEntry& entry) { return text::equal_ignoring_ascii_case(entry.exe_name, exe_name); });
}

Result<std::uint64_t> process_creation_time(platform::Processes& processes, std::uint32_t pid) {
  return with_limited_handle<std::uint64_t>(processes, pid, [&](platform::ProcessHandle h) -> Result<std::uint64_t> {
    auto times = processes.process_times(h);
    if (!times) return fail(platform::win32_hresult_text(times.error()));
    return times->creation;
  });
}

Result<std::string> query_process_image_path(platform::Processes& processes, std::uint32_t pid) {
  return with_limited_handle<std::string>(processes, pid, [&](platform::ProcessHandle h) -> Result<std::string> {
    auto path = processes.full_image_name(h, kImagePathUnits);
    if (!path) return fail(pid_text(pid) + " 无法读取完整路径: " + platform::win32_hresult_text(path.error()));
    std::u16string_view units(*path);
    return text::utf16_to_utf8(units.substr(0, std::min(units.size(), kImagePathUnits)));
  });
}

Result<std::uint32_t> process_session_id(platform::Processes& processes, std::uint32_t pid) {
  auto session = processes.session_id(pid);
  if (!session) return fail(pid_text(pid) + " 无法读取会话: " + platform::win32_hresult_text(session.error()));
  return *session;
}

bool visible_window_pid_callback(platform::UserWindows& windows, platform::WindowHandle window,
                                 std::set<std::uint32_t>& pids) {
  if (windows.is_window_visible(window)) {
    if (const std::uint32_t pid = windows.window_process_id(window); pid != 0) pids.insert(pid);
  }
  return true;
}

InteractiveProcesses interactive_process_ids(platform::UserWindows& windows) {
  InteractiveProcesses out;
  if (const auto fg = windows.foreground_window()) {
    if (const std::uint32_t pid = windows.window_process_id(*fg); pid != 0) out.foreground_pid = pid;
  }
  // A failed enumeration keeps what it gathered.
  (void)windows.enum_windows(
      [&](platform::WindowHandle w) { return visible_window_pid_callback(windows, w, out.visible_pids); });
  return out;
}

}  // namespace kova::storage
