#include "power_plan/power_plan_records.h"

#include "core/text.h"
#include "json/error.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/presence.h"
#include "storage/file_removal.h"

namespace kova::power_plan {

Result<std::string> power_plan_dir(platform::Environment& environment) {
  return storage::data_file_path(environment, "power-plan");
}

Result<std::string> power_plan_record_path(platform::Environment& environment, const std::string& file_name) {
  auto dir = power_plan_dir(environment);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return platform::paths::join(*dir, file_name);
}

namespace detail {

Result<std::optional<std::string>> read_record_text(platform::FileSystem& files, const std::string& path) {
  auto present = storage::entry_present(files, path);
  if (!present) return fail(platform::os_error_text(present.error()));
  if (!*present) return std::optional<std::string>{};
  auto content = files.read_file(path);
  if (!content) return fail(platform::os_error_text(content.error()));
  if (!text::is_valid_utf8(*content)) return fail(kNotUtf8);
  return std::optional<std::string>(std::move(*content));
}

std::string record_parse_message(const Error& error) {
  return kRecordReadPrefix + json::error_into_message(error);
}

}  // namespace detail

Result<void> remove_record_file(platform::FileSystem& files, const std::string& path) {
  return storage::remove_file_if_present(files, path);
}

}  // namespace kova::power_plan
