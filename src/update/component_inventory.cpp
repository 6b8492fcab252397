#include "update/component_inventory.h"

#include "platform/paths.h"
#include "platform/sys_error.h"
#include "update/component_folder.h"
#include "update/component_paths.h"

namespace kova::update {
namespace {

using Look = EntryLook;

Result<void> collect_backups(platform::FileSystem& files, platform::Directories& directories,
                             const std::string& folder, std::vector<std::string>& backups) {
  auto entries = directories.list(folder);
  if (!entries)
    return fail("读取组件备份目录失败：" + folder + "：" + platform::os_error_text(entries.error()));
  const std::string prefix = component_backup_prefix();
  for (const platform::DirectoryEntry& entry : *entries) {
    if (!entry.name.starts_with(prefix)) continue;
    const std::string path = platform::paths::join(folder, entry.name);
    auto look = look_at_entry(files, path);
    if (!look) return fail("读取组件备份目录失败：" + platform::os_error_text(look.error()));
    if (*look != Look::plain_directory) return fail("旧组件备份路径不是安全目录，已停止清理：" + path);
    backups.push_back(path);
  }
  return {};
}

}  // namespace

// Appended in place: GCC 12 at -O2 reads a temporary's `+ ".previous-"` in a large unity
// batch as a copy past the string's end (-Warray-bounds), which it is not.
std::string component_backup_prefix() {
  std::string prefix(kComponentFolderName);
  prefix += ".previous-";
  return prefix;
}

Result<std::vector<std::string>> scan_component_backups(platform::FileSystem& files, platform::Directories& directories,
                                                        const std::string& install_folder) {
  auto parent = platform::paths::parent(install_folder);
  if (!parent || parent->empty()) return fail("组件安装目录无效。");
  std::vector<std::string> backups;
  auto parent_look = look_at_entry(files, *parent);
  if (!parent_look) return fail("读取组件安装目录失败：" + platform::os_error_text(parent_look.error()));
  if (*parent_look == Look::missing) return backups;
  if (*parent_look != Look::plain_directory) return fail("组件安装父目录不是安全目录，已停止清理：" + *parent);

  const std::string archive = platform::paths::join(*parent, kComponentArchiveFolder);
  auto archive_look = look_at_entry(files, archive);
  if (!archive_look) return fail("读取旧组件归档目录失败：" + platform::os_error_text(archive_look.error()));
  if (*archive_look == Look::other) return fail("旧组件归档目录不是安全目录，已停止清理：" + archive);

  if (auto collected = collect_backups(files, directories, *parent, backups); !collected)
    return std::unexpected(collected.error());
  if (*archive_look == Look::plain_directory)
    if (auto collected = collect_backups(files, directories, archive, backups); !collected)
      return std::unexpected(collected.error());
  return backups;
}

Result<std::optional<std::string>> check_pending_component_backup(platform::FileSystem& files,
                                                                  platform::Directories& directories,
                                                                  const std::string& install_folder) {
  auto backups = scan_component_backups(files, directories, install_folder);
  if (!backups) return std::unexpected(backups.error());
  if (backups->empty()) return std::optional<std::string>{};
  auto intact = component_files_intact(files, install_folder);
  if (!intact) return std::unexpected(intact.error());
  if (*intact) return std::optional<std::string>{};
  std::string joined;
  for (const std::string& path : *backups) {
    if (!joined.empty()) joined += "、";
    joined += path;
  }
  return std::optional<std::string>{"检测到待处理的旧组件备份，且当前组件不完整：" + joined +
                                    "。请先人工核对安装状态；暂不允许再次安装或卸载。"};
}

}  // namespace kova::update
