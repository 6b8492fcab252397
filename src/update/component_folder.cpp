/*
 * Finds the installed component and judges it against a manifest. The folder comes from the local
 * data folder, the version from its text file and the intact state from a look at each required
 * file; compare_component_versions turns these into a phase and message. Failed reads stay errors
 * throughout, apart from plain absence.
 */
#include "update/component_folder.h"

#include "config/app_context.h"
#include "core/text.h"
#include "platform/paths.h"
#include "platform/sys_error.h"
#include "storage/data_folder.h"
#include "storage/presence.h"
#include "update/component_status.h"
#include "update/text_rules.h"

namespace kova::update {

// The own roots of storage name the same folder.
static_assert(std::string_view(config::kAppIdentifier) == storage::kLocalDataFolderName);

Result<std::string> app_local_data_dir(platform::Environment& environment) {
  return storage::local_data_dir(environment);
}

// Only builds the path; whether the folder exists is not looked at.
Result<std::string> component_install_dir(platform::Environment& environment) {
  auto local = app_local_data_dir(environment);
  if (!local) return std::unexpected(local.error());
  return platform::paths::join(*local, kComponentFolderName);
}

Result<std::optional<std::string>> read_component_version(platform::FileSystem& files, const std::string& folder) {
  const std::string path = platform::paths::join(folder, "version.txt");
  auto content = files.read_file(path);
  if (!content) {
    // Absence alone means "not installed". Another failure, such as denied access, must not, since
    // the comparison would then offer a fresh install without checking for a downgrade.
    if (platform::is_not_found(content.error())) return std::nullopt;
    return fail(std::string(kComponentFileLookFailed) + path + "：" + platform::os_error_text(content.error()));
  }
  if (!text::is_valid_utf8(*content)) return std::nullopt;
  // A line end after the version does no harm: "1.2.0\r\n" gives "1.2.0". The view points into the
  // content read above, hence the copy on return.
  const std::string_view version = trim_unicode_space(*content);
  if (version.empty()) return std::nullopt;
  return std::string(version);
}

Result<bool> component_files_intact(platform::FileSystem& files, const std::string& folder) {
  for (std::string_view file : REQUIRED_COMPONENT_FILES) {
    const std::string path = platform::paths::join(folder, file);
    auto present = storage::file_present(files, path);
    if (!present) return fail(std::string(kComponentFileLookFailed) + path + "：" + platform::os_error_text(present.error()));
    if (!*present) return false;
  }
  return true;
}

// The order of the tests decides the answer. No installed version offers an install whatever
// `intact` says, and an unreadable installed version is an error, not an update.
Result<VersionVerdict> compare_component_versions(const SemVer& manifest_version,
                                                  const std::optional<std::string>& installed, bool intact) {
  if (!installed) return VersionVerdict{std::string(component_phase::kAvailable), "可以下载并安装组件。"};
  auto current = parse_semver(*installed);
  if (!current) return fail("本地组件版本号无效。");
  const auto order = compare_semver(manifest_version, *current);
  // Tested before `intact`, so a damaged 1.3.0 is not repaired with a 1.2.0 package.
  if (order < 0)
    return fail("更新源版本 " + manifest_version.text() + " 低于本地版本 " + current->text() + "，已拒绝降级。");
  // Damage outranks the version: both an equal and a newer manifest version get the repair message
  // here, so the last two results concern whole installs only.
  if (!intact) return VersionVerdict{std::string(component_phase::kAvailable), "可以下载并修复组件安装。"};
  if (order > 0) return VersionVerdict{std::string(component_phase::kAvailable), "发现组件新版本。"};
  return VersionVerdict{std::string(component_phase::kUpToDate), "当前组件已是最新版本。"};
}

}  // namespace kova::update
