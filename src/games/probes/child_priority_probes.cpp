/*
 * Tests on a freshly started child process whether a High priority can be set, read back and
 * undone. Both probes start and open the child, note the original value, raise it, compare what is
 * read back, then restore and compare again. Trouble before the report exists is returned as an
 * error; later trouble is recorded in the report, which counts as supported only without an apply
 * or restore error. The I/O probe also needs a privilege and has a mode of its own that saves its
 * report to a file.
 */
#include "games/probes/child_priority_probes.h"

#include <utility>

#include "games/probes/probe_calls.h"
#include "games/probes/probe_child.h"
#include "games/probes/probe_text.h"
#include "json/json.h"
#include "platform/priorities.h"

namespace kova::games::probes {

namespace {

namespace prio = platform::priority;

// Naming the class matters: on Windows a child of an idle or below-normal parent otherwise starts
// in its parent's class.
constexpr std::uint32_t kChildFlags = platform::kCreateNoWindow | prio::kNormalClass;
constexpr std::string_view kStartFailed = "无法创建探针子进程: ";
constexpr std::string_view kOpenFailed = "无法取得探针子进程的受限设置权限: ";

Result<std::uint32_t> get_priority_class_checked(platform::Platform& p, platform::ProcessHandle process) {
  auto value = p.priorities.priority_class(process);
  if (!value) return fail(system_error_text(value.error()));
  return *value;
}

}  // namespace

Result<ProcessPriorityProbeReport> probe_process_priority_high(platform::Platform& p) {
  auto child = spawn_probe_child(p, kChildFlags, kStartFailed);
  if (!child) return std::unexpected(child.error());
  auto handle = open_probe_child(p, (*child)->pid(), kOpenFailed);
  if (!handle) return std::unexpected(handle.error());
  // A plain copy of the handle, to be used only while `handle` lives. On every return the locals
  // go in reverse order, the opened handle before the child.
  const platform::ProcessHandle process = (*handle)->get();
  auto original = get_priority_class_checked(p, process);
  if (!original) return std::unexpected(original.error());

  ProcessPriorityProbeReport report;
  report.child_pid = (*child)->pid();
  report.original_priority = priority_class_name(*original);
  if (auto set = p.priorities.set_priority_class(process, prio::kHighClass); !set) {
    // Nothing changed: there is nothing to read back or restore.
    report.apply_error = system_error_text(set.error());
    return report;
  }
  // A successful call is not taken as proof: reading back another class is an apply error too. In
  // either case the restore below still runs.
  if (auto now = get_priority_class_checked(p, process); !now) {
    report.apply_error = "设置后回读失败: " + now.error().message;
  } else {
    report.readback_priority = priority_class_name(*now);
    if (*now != prio::kHighClass) report.apply_error = "设置后回读并非 High";
  }
  if (auto restored = p.priorities.set_priority_class(process, *original); !restored) {
    report.restore_error = system_error_text(restored.error());
  } else if (auto now = get_priority_class_checked(p, process); !now) {
    report.restore_error = "恢复后回读失败: " + now.error().message;
  } else {
    // Recorded even when it differs from the original, so the report shows the class the child was
    // left with.
    report.restored_priority = priority_class_name(*now);
    if (*now != *original) report.restore_error = "恢复后回读与原值不一致";
  }
  report.supported = !report.apply_error && !report.restore_error;
  return report;
}

Result<IoPriorityProbeReport> probe_io_priority_high(platform::Platform& p, PrivilegeHolder& privileges) {
  auto child = spawn_probe_child(p, kChildFlags, kStartFailed);
  if (!child) return std::unexpected(child.error());
  auto handle = open_probe_child(p, (*child)->pid(), kOpenFailed);
  if (!handle) return std::unexpected(handle.error());
  const platform::ProcessHandle process = (*handle)->get();
  auto api = load_ntdll_process_information(p);
  if (!api) return std::unexpected(api.error());
  auto original = api->query_io_priority(process);
  if (!original) return std::unexpected(original.error());

  IoPriorityProbeReport report;
  report.child_pid = (*child)->pid();
  report.original_priority = io_priority_name(*original);
  // Enabled before the first write. If that fails, the priority is still untouched, so the report
  // leaves with the apply error and no restore is tried.
  auto privilege = privileges.enable(p.security, kIncreaseBasePriority);
  if (!privilege) {
    report.apply_error = privilege.error().message;
    return report;
  }
  report.privilege_enabled = true;
  const std::uint32_t applied = api->set_io_priority(process, kIoPriorityHigh);
  // The status is kept as hex text after a success as well, so the report shows the native call's
  // answer in both cases.
  report.apply_status = format_hex_code(applied);
  if (status_failed(applied)) {
    report.apply_error = "设置 I/O High 失败: " + *report.apply_status;
  } else if (auto now = api->query_io_priority(process); !now) {
    report.apply_error = "设置后回读失败: " + now.error().message;
  } else {
    report.readback_priority = io_priority_name(*now);
    if (*now != kIoPriorityHigh) report.apply_error = "设置后回读并非 High";
  }
  // Written back also after a failed write: the write may have landed anyway.
  const std::uint32_t restored = api->set_io_priority(process, *original);
  report.restore_status = format_hex_code(restored);
  if (status_failed(restored)) {
    report.restore_error = "恢复原 I/O 优先级失败: " + *report.restore_status;
  } else if (auto now = api->query_io_priority(process); !now) {
    report.restore_error = "恢复后回读失败: " + now.error().message;
  } else {
    report.restored_priority = io_priority_name(*now);
    if (*now != *original) report.restore_error = "恢复后回读与原值不一致";
  }
  // Both halves count: a High that took effect but could not be undone leaves the probe
  // unsupported.
  report.supported = !report.apply_error && !report.restore_error;
  return report;
}

Result<void> run_io_priority_probe_mode(platform::Platform& platform, const std::string& out_path) {
  PrivilegeHolder privileges;
  auto report = probe_io_priority_high(platform, privileges);
  // Ends the mode only when there is no report at all. A report that says unsupported is still
  // written out, and the mode then succeeds.
  if (!report) return std::unexpected(report.error());
  const std::string text = json::to_pretty(*report);
  if (auto written = platform.files.write_whole(out_path, text); !written) {
    return fail(platform::os_error_text(written.error()));
  }
  return {};
}

}  // namespace kova::games::probes
