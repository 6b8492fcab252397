/*
 * Holds the two report shapes and the calls that fill them. A call gives an error when the probe
 * could not get as far as its first write, and a report otherwise, including a hard-affinity
 * refusal, which is a report with a reason. In a report, the optional members show how far the run
 * came: each is filled by its own step and stays empty if that step was not reached or failed.
 */
#pragma once
// Default CPU Sets and the hard affinity mask proved on a disposable child: its
// placement read, narrowed by exactly one processor, read back, restored and read
// back again, and the child always ended. Refused where the child could not keep at
// least two processors, or where one 64-bit mask cannot say the machine.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/record.h"
#include "platform/platform.h"

namespace kova::games {
// A forward declaration is enough here because the topology appears only inside a reference
// parameter.
struct CpuSetTopology;
}

namespace kova::games::probes {

struct CpuSetsProbeReport {
  std::string capability = "cpu_sets_soft_scheduling";
  // Becomes true only when both the apply and the restore error are empty.
  bool supported = false;
  std::uint32_t child_pid = 0;
  std::string requested_rights = "PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION";
  std::uint16_t processor_groups = 0;
  std::uint64_t topology_cpu_sets = 0;
  std::vector<std::uint32_t> original_cpu_set_ids;
  // The original topology ids without the highest one, ascending; taken from the machine's
  // topology, not from the child's earlier list.
  std::vector<std::uint32_t> target_cpu_set_ids;
  // Empty when the write or its read failed; present together with `apply_error` when the read
  // succeeded but gave other ids.
  std::optional<std::vector<std::uint32_t>> readback_cpu_set_ids;
  std::optional<std::vector<std::uint32_t>> restored_cpu_set_ids;
  std::optional<std::string> apply_error;
  std::optional<std::string> restore_error;

  static auto json_record() {
    using R = CpuSetsProbeReport;
    using json::field;
    using json::optional_field;
    // The keys are spelled apart from the members, so renaming a member leaves its key as it was,
    // and a new member has to be added here as well.
    return json::record<R>(
        "CpuSetsProbeReport", field("capability", &R::capability), field("supported", &R::supported),
        field("child_pid", &R::child_pid), field("requested_rights", &R::requested_rights),
        field("processor_groups", &R::processor_groups), field("topology_cpu_sets", &R::topology_cpu_sets),
        field("original_cpu_set_ids", &R::original_cpu_set_ids), field("target_cpu_set_ids", &R::target_cpu_set_ids),
        optional_field("readback_cpu_set_ids", &R::readback_cpu_set_ids),
        optional_field("restored_cpu_set_ids", &R::restored_cpu_set_ids), optional_field("apply_error", &R::apply_error),
        optional_field("restore_error", &R::restore_error));
  }
};

struct HardAffinityProbeReport {
  std::string capability = "hard_process_affinity";
  bool supported = false;
  // Optional, unlike in the CPU Sets report, because a machine refused for its groups or processor
  // count gets a report before any child exists.
  std::optional<std::uint32_t> child_pid;
  std::string requested_rights = "PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION";
  std::uint16_t processor_groups = 0;
  std::uint32_t active_processors_group_0 = 0;
  std::optional<std::string> original_mask;
  std::optional<std::string> system_mask;
  // Empty in both refusals, since the target is computed only after they have been passed.
  std::optional<std::string> target_mask;
  std::optional<std::string> readback_mask;
  std::optional<std::string> restored_mask;
  // Set only when nothing was written; `supported` is then false while both error members are
  // empty.
  std::optional<std::string> unsupported_reason;
  std::optional<std::string> apply_error;
  std::optional<std::string> restore_error;

  static auto json_record() {
    using R = HardAffinityProbeReport;
    using json::field;
    using json::optional_field;
    return json::record<R>(
        "HardAffinityProbeReport", field("capability", &R::capability), field("supported", &R::supported),
        optional_field("child_pid", &R::child_pid), field("requested_rights", &R::requested_rights),
        field("processor_groups", &R::processor_groups),
        field("active_processors_group_0", &R::active_processors_group_0),
        optional_field("original_mask", &R::original_mask), optional_field("system_mask", &R::system_mask),
        optional_field("target_mask", &R::target_mask), optional_field("readback_mask", &R::readback_mask),
        optional_field("restored_mask", &R::restored_mask), optional_field("unsupported_reason", &R::unsupported_reason),
        optional_field("apply_error", &R::apply_error), optional_field("restore_error", &R::restore_error));
  }
};

// A failed topology is handed back as this call's own error, before a child is spawned.
Result<CpuSetsProbeReport> probe_cpu_sets_round_trip(platform::Platform& platform,
                                                    const Result<CpuSetTopology>& topology);
Result<HardAffinityProbeReport> probe_hard_affinity_round_trip(platform::Platform& platform);

}  // namespace kova::games::probes
