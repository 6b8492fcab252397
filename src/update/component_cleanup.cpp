#include "update/component_cleanup.h"

#include <utility>
#include <vector>

#include "core/text.h"
#include "platform/held_folders.h"
#include "platform/paths.h"
#include "platform/sys_error.h"
#include "storage/own_folders.h"
#include "storage/tree_removal.h"
#include "storage/uuid.h"
#include "update/component_folder.h"
#include "update/component_inventory.h"
#include "update/component_paths.h"

namespace kova::update {

bool is_parse_report_name(std::string_view name) {
  // The name's two leading parts are compared in place: a prefix put together in a
  // string first draws a false out-of-bounds copy warning from GCC 12 at -O2.
  const std::string lower = text::ascii_lower(name);
  const std::string_view rest(lower);
  return rest.starts_with(kComponentProductName) &&
         rest.substr(kComponentProductName.size()).starts_with("-解析报告-") && rest.ends_with(".txt");
}

std::optional<std::string> verify_old_component_folder(platform::FileSystem& files, platform::Directories& directories,
                                                       const std::string& backup, const BackupWalkLimits& limits) {
  std::vector<std::pair<std::string, std::uint32_t>> stack{{backup, 0}};
  std::uint64_t entries = 0;
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    if (depth > limits.depth) return "旧组件目录层级过深，已保留备份。";
    auto look = look_at_entry(files, folder);
    if (!look) return "无法核验旧组件目录，已保留备份：" + platform::os_error_text(look.error());
    if (*look != EntryLook::plain_directory) return "旧组件含链接或异常目录，已保留备份。";
    auto listed = directories.list(folder);
    if (!listed) return "无法读取旧组件目录，已保留备份：" + platform::os_error_text(listed.error());
    for (const platform::DirectoryEntry& entry : *listed) {
      if (++entries > limits.entries) return "旧组件条目超过核验上限，已保留备份。";
      if (is_parse_report_name(entry.name))
        return "旧组件中含解析报告，已保留备份；请先将报告保存在组件目录之外，再清理旧版本。";
      const std::string path = platform::paths::join(folder, entry.name);
      auto attributes = files.attributes_no_follow(path);
      if (!attributes) return "无法核验旧组件条目：" + platform::os_error_text(attributes.error());
      if (attributes->is_reparse_point()) return "旧组件含链接，已保留备份。";
      if (attributes->is_directory()) stack.emplace_back(path, depth + 1);
    }
  }
  return std::nullopt;
}

Result<std::uint64_t> cleanup_old_components(platform::FileSystem& files, platform::Directories& directories,
                                             const std::string& install_folder, const BackupWalkLimits& limits) {
  auto intact = component_files_intact(files, install_folder);
  if (!intact) return fail("当前组件无法核验，已保留全部旧版本备份：" + intact.error().message);
  if (!*intact) return fail("当前组件不完整，已保留全部旧版本备份。");
  const auto parent = folder_parent(install_folder);
  if (!parent) return fail("组件安装目录无效。");
  auto backups = scan_component_backups(files, directories, install_folder);
  if (!backups) return std::unexpected(backups.error());
  const std::string archive = platform::paths::join(*parent, kComponentArchiveFolder);
  std::uint64_t removed = 0;
  std::vector<std::string> failures;
  for (const std::string& backup : *backups) {
    const auto above = folder_parent(backup);
    if (!above || (!same_path(*above, *parent) && !same_path(*above, archive))) {
      // What was noted before the stop is still told.
      std::string message = "旧组件备份路径越界：" + backup;
      if (!failures.empty()) message += "；" + text::join(failures, "；");
      return fail(std::move(message));
    }
    if (auto reason = verify_old_component_folder(files, directories, backup, limits)) {
      failures.push_back(backup + "：" + *reason);
      continue;
    }
    if (auto gone = storage::remove_tree(files, backup); !gone) {
      failures.push_back(backup + "：" + gone.error().message);
      continue;
    }
    auto after = look_at_entry(files, backup);
    if (!after) {
      failures.push_back(backup + "：" + platform::os_error_text(after.error()));
    } else if (*after == EntryLook::missing) {
      ++removed;
    } else {
      failures.push_back(backup + "：清理后目录仍存在");
    }
  }
  if (failures.empty()) return removed;
  return fail("已清理 " + std::to_string(removed) + " 个旧版本，" + std::to_string(failures.size()) +
              " 个清理失败：" + text::join(failures, "；"));
}

bool is_expected_install_folder(std::string_view local_data_dir, std::string_view folder) {
  const auto parent = folder_parent(folder);
  const auto name = platform::paths::file_name(folder);
  return parent && name && same_path(*parent, local_data_dir) && *name == kComponentFolderName;
}

Result<void> remove_component_install(const ComponentRemoval& removal, const std::string& local_data_dir,
                                      const std::string& install_folder) {
  if (!is_expected_install_folder(local_data_dir, install_folder)) return fail("组件安装路径校验失败，未执行卸载");
  auto pending = check_pending_component_backup(removal.files, removal.directories, install_folder);
  if (!pending) return std::unexpected(pending.error());
  if (*pending) return fail(std::move(**pending));
  // Looked at without following a link: a link or junction at the install path goes
  // itself and its target stays as it is.
  auto look = look_at_entry(removal.files, install_folder);
  if (!look) return fail("卸载组件失败：" + platform::os_error_text(look.error()));
  if (*look == EntryLook::missing) return {};
  // Removed in place, a crash midway would leave a component that is neither whole nor
  // gone, which nothing offers to remove again. The rename and the removal are made in
  // the local data folder held as the program's own root: swapped for a link, it is
  // refused, and nothing at the link's target is renamed or removed.
  const std::string aside_name =
      storage::tagged_prefix(kComponentRemovalPrefix, removal.writer) + storage::new_uuid_v4(removal.random);
  const std::string aside = platform::paths::join(local_data_dir, aside_name);
  auto held = platform::HeldFolders::hold_root(removal.files, local_data_dir, false, storage::kOwnFolderLinked);
  if (!held) return fail("卸载组件失败：" + held.error().message);
  if (auto moved = removal.files.rename_at(held->folder(), std::string(kComponentFolderName), aside_name, false);
      !moved)
    return fail("卸载组件失败：" + platform::os_error_text(moved.error()));
  if (auto gone = storage::remove_tree_at(removal.files, held->folder(), aside_name); !gone)
    return fail("卸载组件失败：" + platform::os_error_text(gone.error()) + "；余下的文件在 " + aside +
                (removal.writer ? "，下次启动时清除" : "，请手动删除"));
  return {};
}

}  // namespace kova::update
