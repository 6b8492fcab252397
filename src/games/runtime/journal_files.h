#pragma once
// The file rules every runtime journal shares: when two image paths name the same
// program, and removing a journal that may already be gone.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace kova::platform {
struct Platform;
class Processes;
}

namespace kova::games::runtime {

// The comparison key of an image path: the final path when the file system can
// resolve it (else the path as given), the verbatim prefix "\\?\" removed (repeatedly),
// "/" turned into "\" and only A-Z lowered. Two paths name one program when their keys
// are equal byte for byte. The key is never shown or stored.
std::string normalize_path_for_compare(platform::FileSystem& files, std::string_view path);

// storage::remove_file_if_present as an optional text: nothing when the journal was
// deleted or is missing, else the file system's error text. A journal whose attributes
// cannot be read is not missing: its removal fails and the caller tries it again.
std::optional<std::string> remove_file_if_present(platform::FileSystem& files, const std::string& path);
std::optional<std::string> remove_file_if_present(platform::Platform& platform, const std::string& path);

// A journal in a listing: an entry whose extension is exactly "json" (leftovers ending
// in ".json.tmp" are not); a folder so named is one too, so its failed read is reported.
bool is_json_journal(const platform::DirectoryEntry& entry);

inline constexpr std::string_view kJournalFolderUnreadable = "读取日志目录失败: ";

// The entries of a journal folder, none when it does not exist; a folder that cannot be
// listed (refused, or held by a scanner) may still hold journals, so its failure is the
// answer: "<folder>: 读取日志目录失败: <system text>".
Result<std::vector<platform::DirectoryEntry>> list_journal_folder(platform::Directories& directories,
                                                                  const std::string& folder);

// The start-up walk of a kind's folder in the data folder: `settle` gets the path and
// text of every journal it holds and answers why it stays, or nullopt. The failures
// "<path>: <text>" (an unreadable file's system text included) joined with "; " in
// listing order; a folder that does not exist holds nothing to restore; one that cannot
// be listed, like a data folder that cannot be named, is the whole answer.
std::optional<std::string> walk_journal_folder(
    platform::Platform& platform, std::string_view folder,
    const std::function<std::optional<std::string>(const std::string& path, const std::string& text)>& settle);

// A restore that cannot take a process list cannot tell a gone game from a running
// one: it keeps its journal and says why.
inline constexpr std::string_view kProcessListUnreadable = "无法读取进程列表，不能确认恢复目标是否已退出: ";

// Whether the process `pid` is in a checked process list; a list that cannot be read
// is the error, prefixed with kProcessListUnreadable.
Result<bool> process_is_listed(platform::Processes& processes, std::uint32_t pid);

}  // namespace kova::games::runtime
