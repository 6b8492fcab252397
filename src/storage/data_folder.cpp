#include "storage/data_folder.h"

#include "core/text.h"
#include "platform/paths.h"

namespace kova::storage {

Result<std::string> app_data_dir(platform::Environment& environment) {
  const auto value = environment.get_var("APPDATA");
  if (!value || value->empty() || !text::is_valid_utf8(*value) || !platform::paths::is_absolute(*value))
    return fail(kDataFolderUnavailable);
  return platform::paths::join(*value, kDataFolderName);
}

Result<std::string> local_data_dir(platform::Environment& environment) {
  auto local = environment.known_folder(platform::KnownFolder::LocalAppData);
  if (!local) return fail("获取用户数据目录失败：" + platform::os_error_text(local.error()));
  return platform::paths::join(*local, kLocalDataFolderName);
}

Result<std::string> roaming_account_dir(platform::Environment& environment) {
  auto roaming = environment.known_folder(platform::KnownFolder::RoamingAppData);
  if (!roaming || roaming->empty()) return fail("获取用户数据目录失败");
  return platform::paths::join(*roaming, kLocalDataFolderName);
}

Result<std::string> data_file_path(platform::Environment& environment, const std::string& name) {
  auto dir = app_data_dir(environment);
  if (!dir) return dir;
  return platform::paths::join(*dir, name);
}

}  // namespace kova::storage
