#include "update/component_switch_journal.h"

#include "platform/paths.h"
#include "platform/sys_error.h"
#include "storage/file_removal.h"
#include "storage/json_document.h"
#include "storage/tree_removal.h"
#include "update/component_folder.h"
#include "update/component_paths.h"

namespace kova::update {
namespace {

// The journal lies in a folder the user may write: it names only the install folder
// and two of its siblings by their own prefixes, or it is not acted on.
bool names_our_folders(const ComponentSwitchJournal& journal, const std::string& install_folder) {
  const auto parent = folder_parent(install_folder);
  const auto sibling = [&](const std::string& path, std::string_view prefix) {
    const auto name = platform::paths::file_name(path);
    const auto above = folder_parent(path);
    return name && above && parent && same_path(*above, *parent) && name->starts_with(prefix) &&
           name->size() > prefix.size();
  };
  return same_path(journal.install, install_folder) &&
         sibling(journal.staging, kComponentStagingPrefix) && sibling(journal.backup, kComponentBackupPrefix);
}

// The entry at `path`, a failure naming it.
Result<EntryLook> look_or_fail(platform::FileSystem& files, const std::string& path) {
  auto look = look_at_entry(files, path);
  if (!look) return fail(path + "：" + platform::os_error_text(look.error()));
  return *look;
}

}  // namespace

Result<std::string> component_switch_journal_path(platform::Environment& environment) {
  auto install = component_install_dir(environment);
  if (!install) return std::unexpected(install.error());
  return platform::paths::join(*folder_parent(*install), kComponentSwitchJournalName);
}

SwitchJournalHooks journal_hooks(storage::AtomicWriter& writer, platform::FileSystem& files,
                                 const std::string& journal_path, const std::string& install_folder,
                                 const std::string& staging_folder, const std::string& backup_folder) {
  SwitchJournalHooks hooks;
  hooks.before_first_rename = [&writer, journal_path, install_folder, staging_folder,
                               backup_folder](bool had_previous) -> Result<void> {
    const ComponentSwitchJournal journal{install_folder, staging_folder, backup_folder, had_previous};
    auto written = storage::write_json_atomic(writer, journal_path, journal);
    if (!written) return fail("组件切换日志写入失败：" + written.error().message);
    return {};
  };
  hooks.after_end = [&files, journal_path](bool restore_pending) {
    // A journal that cannot go now is replayed by the next start, which finds the
    // switch ended and only removes it.
    if (!restore_pending) (void)storage::remove_file_if_present(files, journal_path);
  };
  return hooks;
}

Result<void> recover_component_switch(const SwitchRecoveryContext& context) {
  auto journal_path = component_switch_journal_path(context.environment);
  if (!journal_path) return std::unexpected(journal_path.error());
  auto text = context.files.read_file(*journal_path);
  if (!text) {
    if (platform::is_not_found(text.error())) return {};
    return fail("读取组件切换日志失败：" + platform::os_error_text(text.error()));
  }
  auto journal = json::decode_text<ComponentSwitchJournal>(*text);
  if (!journal) return fail("组件切换日志格式无效：" + journal.error().message);
  auto install_folder = component_install_dir(context.environment);
  if (!install_folder) return std::unexpected(install_folder.error());
  if (!names_our_folders(*journal, *install_folder)) return fail("组件切换日志中的目录不属于组件安装目录，已保留日志。");

  auto install = look_or_fail(context.files, journal->install);
  if (!install) return std::unexpected(install.error());
  auto backup = look_or_fail(context.files, journal->backup);
  if (!backup) return std::unexpected(backup.error());
  if (*install == EntryLook::missing && *backup == EntryLook::plain_directory) {
    const std::uint64_t end = budget_end_ns(context.clock, SwitchTiming{context.clock}.budget);
    MoveOutcome back = move_directory_with_retry(context.files, context.clock, journal->backup, journal->install, end);
    if (back.error) return fail("旧组件恢复失败：" + back.error->message + "。备份保留于 " + journal->backup);
  }
  auto staging = look_or_fail(context.files, journal->staging);
  if (!staging) return std::unexpected(staging.error());
  if (*staging != EntryLook::missing)
    if (auto removed = storage::remove_tree(context.files, journal->staging); !removed)
      return fail("删除组件暂存目录失败：" + journal->staging + "：" + removed.error().message);
  if (auto removed = storage::remove_file_if_present(context.files, *journal_path); !removed)
    return fail("删除组件切换日志失败：" + removed.error().message);
  return {};
}

}  // namespace kova::update
