/*
 * Recognises the diagnostic's own files by name and deletes or counts them in its work folder. The
 * deletion and the final count share one listing helper, so both apply the same name test and pass
 * over directories.
 */
#include "measure/longframe/diagnostic_temp_files.h"

#include <vector>

#include "core/text.h"
#include "platform/platform.h"

namespace kova::measure {
namespace {

constexpr std::string_view kPrefix = "diagnostic-";
constexpr std::size_t kShortestName = 11;

Result<std::vector<std::string>> diagnostic_files_in(const TempWorkFolder& folder, const std::string& list_failure) {
  auto entries = folder.list();
  if (!entries) return fail(list_failure + platform::os_error_text(entries.error()));
  std::vector<std::string> names;
  for (const platform::DirectoryEntry& entry : *entries)
    if (!entry.is_directory && is_diagnostic_temp_file(entry.name)) names.push_back(entry.name);
  return names;
}

}  // namespace

bool is_diagnostic_temp_file(std::string_view name) {
  // The minimum of 11 bytes is the prefix's own length. "diagnostic-1.etl" passes, while
  // "Diagnostic-1.etl" and "diagnostic-1.ETL" do not, because case counts.
  return name.size() >= kShortestName && text::is_valid_utf8(name) && name.starts_with(kPrefix) &&
         (name.ends_with(".csv") || name.ends_with(".etl"));
}

Result<TempWorkFolder> create_diagnostic_temp_folder(platform::Platform& platform) {
  auto folder = TempWorkFolder::open(platform, "presentmon-diagnostic");
  if (!folder) return fail("创建诊断目录失败: " + folder.error().message);
  return folder;
}

Result<std::uint64_t> remove_stale_diagnostic_files(const TempWorkFolder& folder) {
  auto names = diagnostic_files_in(folder, "读取诊断临时目录失败: ");
  if (!names) return std::unexpected(names.error());
  std::uint64_t removed = 0;
  for (const std::string& name : *names) {
    // The first failed deletion ends the loop with an error; files already deleted stay gone and
    // their count is not returned.
    if (auto deleted = folder.remove(name); !deleted)
      return fail("清理旧诊断文件 " + name + " 失败: " + platform::os_error_text(deleted.error()));
    ++removed;
  }
  return removed;
}

Result<std::uint64_t> verify_diagnostic_temp_cleanup(const TempWorkFolder& folder) {
  auto names = diagnostic_files_in(folder, "复核诊断临时目录失败: ");
  if (!names) return std::unexpected(names.error());
  return names->size();
}

}  // namespace kova::measure
