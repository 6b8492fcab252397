#include "support/tuning_drive/drive_files.h"

#include <optional>
#include <string>

#include "json/json.h"
#include "tuning/hardware_tuning_files.h"

namespace kova::testing {
namespace {

struct PathStep {
  std::optional<std::string> name;
  static auto json_record() {
    return json::record<PathStep>("hardware_tuning_file_path",
                                  json::optional_field("name", &PathStep::name));
  }
};

}  // namespace

Result<json::Value> drive_protected_game_session(platform::Platform& platform, const json::Value&) {
  return json::Value(tuning::find_protected_game_session(platform.processes));
}

Result<json::Value> drive_hardware_tuning_file_path(platform::Platform& platform,
                                                    const json::Value& step) {
  auto input = json::decode<PathStep>(step);
  if (!input) return std::unexpected(input.error());
  auto path = input->name ? tuning::hardware_tuning_file_path(platform.environment, *input->name)
                          : tuning::hardware_tuning_file_path(platform.environment);
  if (!path) return json::Value::object({{"error", path.error().message}});
  return json::Value(*path);
}

Result<json::Value> drive_unix_time_ms(platform::Platform& platform, const json::Value&) {
  return json::Value(tuning::unix_time_ms(platform.clock));
}

}  // namespace kova::testing
