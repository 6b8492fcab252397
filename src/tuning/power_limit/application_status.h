#pragma once
// The PL1 and PL2 application records: a package power limit that an earlier
// hardware tuning applied and kept until restart, with the whole register value from
// before the change, so that the user (or start-up recovery, for an application cut
// short) can put the original back. This build only reads and deletes them.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/record.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "storage/atomic_writer.h"

namespace kova::tuning::power_limit {

inline constexpr std::uint32_t kApplicationSchema = 1;
inline constexpr const char* kApplicationPending = "pending";
inline constexpr const char* kApplicationActive = "active";
inline constexpr const char* kPl1PendingDetail = "写入事务进行中";
inline constexpr const char* kPl1ActiveDetail = "已应用候选 PL1；重启前保持，用户可随时恢复";
inline constexpr const char* kPl2PendingDetail = "PL2 写入事务进行中";
inline constexpr const char* kPl2ActiveDetail = "已应用候选 PL2；重启前保持，用户可随时恢复原值";

// One form for both limits: the PL1 record replaces bits 14:0 of the register, the
// PL2 record bits 46:32.
struct IntelPowerLimitApplicationStatus {
  std::uint32_t schema_version = kApplicationSchema;
  // Read before `state`: true means the applied value was read back and stays in force.
  bool active = false;
  double candidate_watts = 0;
  double original_watts = 0;
  double applied_watts = 0;
  std::uint64_t original_raw = 0;
  std::uint64_t applied_raw = 0;
  std::uint64_t applied_at_unix_ms = 0;
  std::uint64_t source_measured_at_unix_ms = 0;
  std::string state;
  std::string detail;

  bool operator==(const IntelPowerLimitApplicationStatus&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = IntelPowerLimitApplicationStatus;
    return record<S>(
        "IntelPowerLimitApplicationStatus", field("schema_version", &S::schema_version),
        field("active", &S::active), field("candidate_watts", &S::candidate_watts),
        field("original_watts", &S::original_watts), field("applied_watts", &S::applied_watts),
        field("original_raw", &S::original_raw), field("applied_raw", &S::applied_raw),
        field("applied_at_unix_ms", &S::applied_at_unix_ms),
        field("source_measured_at_unix_ms", &S::source_measured_at_unix_ms),
        field("state", &S::state), field("detail", &S::detail));
  }
};
using IntelPl2ApplicationStatus = IntelPowerLimitApplicationStatus;

// The record, or nothing: a file that is missing, unreadable, not exactly one record
// (a missing, repeated or mistyped key, text after it), of another schema or with a
// candidate that is not finite counts as no record, as does a data folder that
// cannot be named. Loading never changes the file.
std::optional<IntelPowerLimitApplicationStatus> load_pl1_application_status(
    platform::Environment& environment, platform::FileSystem& files);
std::optional<IntelPl2ApplicationStatus> load_pl2_application_status(
    platform::Environment& environment, platform::FileSystem& files);

// What a start-up reconcile finds of a record: the record, or why a file that is
// there does not load (empty when there is no file or no data folder).
struct ApplicationRecordRead {
  std::optional<IntelPowerLimitApplicationStatus> record;
  std::string path;
  std::string unloadable;
};
ApplicationRecordRead read_pl1_application_record(platform::Environment& environment,
                                                  platform::FileSystem& files);
ApplicationRecordRead read_pl2_application_record(platform::Environment& environment,
                                                  platform::FileSystem& files);

// Removes the record file (storage::remove_file_if_present); a data folder that cannot be
// named is the failure.
Result<void> delete_pl1_application_status(platform::Environment& environment,
                                           platform::FileSystem& files);
Result<void> delete_pl2_application_status(platform::Environment& environment,
                                           platform::FileSystem& files);

// The writers of the paused application paths (and of tests): the record
// pretty-printed over its file.
Result<void> write_pl1_application_status(storage::AtomicWriter& writer,
                                          platform::Environment& environment,
                                          const IntelPowerLimitApplicationStatus& status);
Result<void> write_pl2_application_status(storage::AtomicWriter& writer,
                                          platform::Environment& environment,
                                          const IntelPl2ApplicationStatus& status);

}  // namespace kova::tuning::power_limit
