/*
 * Supplies the path, removal, listing and process checks that journal restores are built on, and
 * keeps no state between calls. The folder walk locates the folder, lists it, filters the entries
 * by extension and passes each file's text to a callback, which decides what becomes of that file.
 * Errors travel as text: a folder that cannot be named or listed ends the walk at once, while a
 * failure on one file is noted and the walk goes on to the next.
 */
#include "games/runtime/journal_files.h"

#include <algorithm>

#include "platform/paths.h"
#include "platform/platform.h"
#include "storage/data_folder.h"
#include "storage/file_removal.h"
#include "storage/presence.h"
#include "storage/process_identity.h"

namespace kova::games::runtime {

namespace {
constexpr std::string_view kVerbatimPrefix = "\\\\?\\";
}  // namespace

// For example, "\\?\C:/Games/Run.EXE" gives "c:\games\run.exe". When the path cannot be resolved
// the text itself is normalized, so this never fails, but two spellings that only the file system
// could unite then give different keys.
std::string normalize_path_for_compare(platform::FileSystem& files, std::string_view path) {
  // The platform hands paths over as UTF-8 already, with unpaired surrogates replaced.
  auto resolved = files.final_path(std::string(path));
  std::string text = resolved ? std::move(*resolved) : std::string(path);
  // A view into `text`, so `text` must stay alive and unchanged until the key is built.
  std::string_view rest = text;
  while (rest.starts_with(kVerbatimPrefix)) rest.remove_prefix(kVerbatimPrefix.size());
  std::string key;
  key.reserve(rest.size());
  // Working byte by byte is sound for UTF-8: every byte of a multi-byte character lies outside
  // ASCII, so it matches neither test and is copied unchanged.
  for (const char c : rest) {
    if (c == '/') key.push_back('\\');
    else if (c >= 'A' && c <= 'Z') key.push_back(static_cast<char>(c - 'A' + 'a'));
    else key.push_back(c);
  }
  return key;
}

std::optional<std::string> remove_file_if_present(platform::FileSystem& files, const std::string& path) {
  auto removed = storage::remove_file_if_present(files, path);
  if (!removed) return removed.error().message;
  return std::nullopt;
}

std::optional<std::string> remove_file_if_present(platform::Platform& platform, const std::string& path) {
  auto removed = storage::remove_file_if_present(platform, path);
  if (!removed) return removed.error().message;
  return std::nullopt;
}

// A folder named like a journal counts as one too: its read fails and is reported
// like any unreadable journal, rather than passed over in silence.
bool is_json_journal(const platform::DirectoryEntry& entry) {
  // The last dot decides: "a.json" passes, "a.json.tmp" has the extension "tmp", and ".json" has
  // its dot at 0 and is refused. The comparison is case-sensitive, so "a.JSON" is refused too.
  const auto dot = entry.name.rfind('.');
  // A leading dot starts a name, not an extension.
  return dot != std::string::npos && dot > 0 && std::string_view(entry.name).substr(dot + 1) == "json";
}

Result<std::vector<platform::DirectoryEntry>> list_journal_folder(platform::Directories& directories,
                                                                  const std::string& folder) {
  auto entries = storage::list_or_none(directories, folder);
  if (!entries) return fail(folder + ": " + std::string(kJournalFolderUnreadable) + platform::os_error_text(entries.error()));
  return std::move(*entries);
}

std::optional<std::string> walk_journal_folder(
    platform::Platform& platform, std::string_view folder,
    const std::function<std::optional<std::string>(const std::string& path, const std::string& text)>& settle) {
  auto dir = storage::data_file_path(platform.environment, std::string(folder));
  if (!dir) return dir.error().message;
  auto entries = list_journal_folder(platform.directories, *dir);
  if (!entries) return entries.error().message;
  std::string failures;
  // The listing is complete before the first file is settled, so `settle` may delete the journal
  // it is handed without disturbing the loop.
  for (const auto& entry : *entries) {
    if (!is_json_journal(entry)) continue;
    const std::string path = platform::paths::join(*dir, entry.name);
    auto text = platform.files.read_file(path);
    // `settle` runs only on a file that was read; a failed read takes the same route as a refusal
    // and leaves the file where it is.
    std::optional<std::string> failure = text ? settle(path, *text) : platform::os_error_text(text.error());
    if (failure) {
      if (!failures.empty()) failures += "; ";
      failures += path + ": " + *failure;
    }
  }
  if (failures.empty()) return std::nullopt;
  return failures;
}

// Three answers matter here: true, false and an error. Callers delete journals on false, so an
// unreadable list must not be folded into it.
Result<bool> process_is_listed(platform::Processes& processes, std::uint32_t pid) {
  auto listed = storage::list_processes_checked(processes);
  if (!listed) return fail(std::string(kProcessListUnreadable) + listed.error().message);
  return std::ranges::any_of(*listed, [pid](const storage::ProcessListEntry& entry) { return entry.pid == pid; });
}

}  // namespace kova::games::runtime
