/*
 * Declares the two self-tests and the reports they return, each with a JSON description of its own
 * fields. A returned report means the original value could be read, not that the test passed:
 * supported and the two error fields tell that. An error result means the test ended before it had
 * a report to give.
 */
#pragma once
// Two capabilities proved inside the application itself: its own GPU scheduling class
// raised to High while it holds a temporary hardware Direct3D 11 device, and
// AboveNormal on a probe thread started for the purpose. Each reads, changes, reads
// back, restores and reads back again.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/record.h"
#include "platform/platform.h"

namespace kova::games::probes {

// Describes one GPU run. The plain strings are set whenever a report is returned; the optional
// ones depend on how far the run got.
struct GpuSchedulingProbeReport {
  std::string capability = "gpu_scheduling_priority_high";
  bool supported = false;
  std::uint32_t process_id = 0;
  std::string requested_rights = "current process pseudo handle with active D3D11 context";
  std::string original_priority;
  std::string target_priority = "High";
  // The class found after the raise, kept even when it is not High. With apply_error set and this
  // empty, either the raise or the read back failed.
  std::optional<std::string> readback_priority;
  std::optional<std::string> restored_priority;
  // Hexadecimal status of the raise, present on success too, so it must not be taken as a sign of
  // failure; apply_error is that sign.
  std::optional<std::string> apply_status;
  std::optional<std::string> restore_status;
  std::optional<std::string> apply_error;
  std::optional<std::string> restore_error;

  // Each key is tied to its member by pointer, so a new member does not reach the JSON until it is
  // listed here.
  static auto json_record() {
    using R = GpuSchedulingProbeReport;
    using json::field;
    using json::optional_field;
    return json::record<R>(
        "GpuSchedulingProbeReport", field("capability", &R::capability), field("supported", &R::supported),
        field("process_id", &R::process_id), field("requested_rights", &R::requested_rights),
        field("original_priority", &R::original_priority), field("target_priority", &R::target_priority),
        optional_field("readback_priority", &R::readback_priority),
        optional_field("restored_priority", &R::restored_priority), optional_field("apply_status", &R::apply_status),
        optional_field("restore_status", &R::restore_status), optional_field("apply_error", &R::apply_error),
        optional_field("restore_error", &R::restore_error));
  }
};

// Has no status fields, unlike the GPU report: a failed thread call is described only by the text
// in the error fields.
struct ThreadPriorityProbeReport {
  std::string capability = "thread_priority_above_normal";
  bool supported = false;
  // Id of the helper thread, which has already been joined when the caller gets the report, so it
  // must not be used to open a thread.
  std::uint32_t thread_id = 0;
  std::string requested_rights = "THREAD_QUERY_LIMITED_INFORMATION | THREAD_SET_LIMITED_INFORMATION";
  std::string original_priority;
  std::string target_priority = "AboveNormal";
  std::optional<std::string> readback_priority;
  // Empty with restore_error also empty means the raise was refused and no restore was tried.
  std::optional<std::string> restored_priority;
  std::optional<std::string> apply_error;
  std::optional<std::string> restore_error;

  static auto json_record() {
    using R = ThreadPriorityProbeReport;
    using json::field;
    using json::optional_field;
    return json::record<R>("ThreadPriorityProbeReport", field("capability", &R::capability),
                           field("supported", &R::supported), field("thread_id", &R::thread_id),
                           field("requested_rights", &R::requested_rights),
                           field("original_priority", &R::original_priority),
                           field("target_priority", &R::target_priority),
                           optional_field("readback_priority", &R::readback_priority),
                           optional_field("restored_priority", &R::restored_priority),
                           optional_field("apply_error", &R::apply_error),
                           optional_field("restore_error", &R::restore_error));
  }
};

// Attempts the restore even after a failed raise, so apply_error and restore_error can both be
// set.
Result<GpuSchedulingProbeReport> probe_gpu_scheduling_high(platform::Platform& platform);
// Blocks until the helper thread has ended, and gives up waiting for its id after two seconds.
Result<ThreadPriorityProbeReport> probe_thread_priority_above_normal(platform::Platform& platform);

}  // namespace kova::games::probes
