#pragma once
// Process priority High and I/O priority High proved on a disposable child: a
// PowerShell sleeper the probe starts itself (by the system PowerShell's absolute
// path), raised, read back, put back, read back again, and always ended. Nothing of
// the user's is touched and nothing is written to disk.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "games/probes/privilege_holder.h"
#include "json/record.h"
#include "platform/platform.h"

namespace kova::games::probes {

struct ProcessPriorityProbeReport {
  std::string capability = "process_priority_high";
  bool supported = false;
  std::uint32_t child_pid = 0;
  std::string requested_rights = "PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION";
  std::string original_priority;
  std::string target_priority = "High";
  std::optional<std::string> readback_priority;
  std::optional<std::string> restored_priority;
  std::optional<std::string> apply_error;
  std::optional<std::string> restore_error;

  static auto json_record() {
    using R = ProcessPriorityProbeReport;
    using json::field;
    using json::optional_field;
    return json::record<R>("ProcessPriorityProbeReport", field("capability", &R::capability),
                           field("supported", &R::supported), field("child_pid", &R::child_pid),
                           field("requested_rights", &R::requested_rights),
                           field("original_priority", &R::original_priority),
                           field("target_priority", &R::target_priority),
                           optional_field("readback_priority", &R::readback_priority),
                           optional_field("restored_priority", &R::restored_priority),
                           optional_field("apply_error", &R::apply_error),
                           optional_field("restore_error", &R::restore_error));
  }
};

struct IoPriorityProbeReport {
  std::string capability = "process_io_priority_high";
  bool supported = false;
  std::uint32_t child_pid = 0;
  std::string requested_rights = "PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION";
  std::string required_privilege = "SeIncreaseBasePriorityPrivilege";
  bool privilege_enabled = false;
  std::string original_priority;
  std::string target_priority = "High";
  std::optional<std::string> readback_priority;
  std::optional<std::string> restored_priority;
  std::optional<std::string> apply_status;
  std::optional<std::string> restore_status;
  std::optional<std::string> apply_error;
  std::optional<std::string> restore_error;

  static auto json_record() {
    using R = IoPriorityProbeReport;
    using json::field;
    using json::optional_field;
    return json::record<R>(
        "IoPriorityProbeReport", field("capability", &R::capability), field("supported", &R::supported),
        field("child_pid", &R::child_pid), field("requested_rights", &R::requested_rights),
        field("required_privilege", &R::required_privilege), field("privilege_enabled", &R::privilege_enabled),
        field("original_priority", &R::original_priority), field("target_priority", &R::target_priority),
        optional_field("readback_priority", &R::readback_priority),
        optional_field("restored_priority", &R::restored_priority), optional_field("apply_status", &R::apply_status),
        optional_field("restore_status", &R::restore_status), optional_field("apply_error", &R::apply_error),
        optional_field("restore_error", &R::restore_error));
  }
};

Result<ProcessPriorityProbeReport> probe_process_priority_high(platform::Platform& platform);
Result<IoPriorityProbeReport> probe_io_priority_high(platform::Platform& platform, PrivilegeHolder& privileges);

// The mode "--runtime-probe-io-priority OUT": the I/O probe once, its report as
// pretty JSON (no line break after it) written to `out_path`.
Result<void> run_io_priority_probe_mode(platform::Platform& platform, const std::string& out_path);

}  // namespace kova::games::probes
