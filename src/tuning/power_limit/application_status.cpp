#include "tuning/power_limit/application_status.h"

#include <cmath>

#include "storage/file_removal.h"
#include "storage/json_document.h"
#include "tuning/power_limit/paths.h"

namespace kova::tuning::power_limit {
namespace {

using PathOf = Result<std::string> (*)(platform::Environment&);

ApplicationRecordRead read_record(platform::Environment& environment, platform::FileSystem& files,
                                  PathOf path_of) {
  ApplicationRecordRead out;
  auto path = path_of(environment);
  if (!path) return out;
  out.path = *path;
  auto text = files.read_file(*path);
  if (!text) {
    if (!platform::is_not_found(text.error()))
      out.unloadable = platform::os_error_text(text.error());
    return out;
  }
  auto record = json::decode_text<IntelPowerLimitApplicationStatus>(*text);
  if (!record) {
    out.unloadable = record.error().message;
  } else if (record->schema_version != kApplicationSchema) {
    out.unloadable = "schema_version " + std::to_string(record->schema_version);
  } else if (!std::isfinite(record->candidate_watts)) {
    out.unloadable = "candidate_watts 不是有限数值";
  } else {
    out.record = std::move(*record);
  }
  return out;
}

std::optional<IntelPowerLimitApplicationStatus> load_record(platform::Environment& environment,
                                                            platform::FileSystem& files,
                                                            PathOf path_of) {
  return read_record(environment, files, path_of).record;
}

Result<void> delete_record(platform::Environment& environment, platform::FileSystem& files,
                           PathOf path_of) {
  auto path = path_of(environment);
  if (!path) return fail(path.error());
  return storage::remove_file_if_present(files, *path);
}

Result<void> write_record(storage::AtomicWriter& writer, platform::Environment& environment,
                          PathOf path_of, const IntelPowerLimitApplicationStatus& status) {
  auto path = path_of(environment);
  if (!path) return fail(path.error());
  return storage::write_json_atomic(writer, *path, status);
}

}  // namespace

std::optional<IntelPowerLimitApplicationStatus> load_pl1_application_status(
    platform::Environment& environment, platform::FileSystem& files) {
  return load_record(environment, files, pl1_application_path);
}

std::optional<IntelPl2ApplicationStatus> load_pl2_application_status(
    platform::Environment& environment, platform::FileSystem& files) {
  return load_record(environment, files, pl2_application_path);
}

ApplicationRecordRead read_pl1_application_record(platform::Environment& environment,
                                                  platform::FileSystem& files) {
  return read_record(environment, files, pl1_application_path);
}

ApplicationRecordRead read_pl2_application_record(platform::Environment& environment,
                                                  platform::FileSystem& files) {
  return read_record(environment, files, pl2_application_path);
}

Result<void> delete_pl1_application_status(platform::Environment& environment,
                                           platform::FileSystem& files) {
  return delete_record(environment, files, pl1_application_path);
}

Result<void> delete_pl2_application_status(platform::Environment& environment,
                                           platform::FileSystem& files) {
  return delete_record(environment, files, pl2_application_path);
}

Result<void> write_pl1_application_status(storage::AtomicWriter& writer,
                                          platform::Environment& environment,
                                          const IntelPowerLimitApplicationStatus& status) {
  return write_record(writer, environment, pl1_application_path, status);
}

Result<void> write_pl2_application_status(storage::AtomicWriter& writer,
                                          platform::Environment& environment,
                                          const IntelPl2ApplicationStatus& status) {
  return write_record(writer, environment, pl2_application_path, status);
}

}  // namespace kova::tuning::power_limit
