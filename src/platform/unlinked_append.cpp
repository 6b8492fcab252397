/*
 * Opens the entry, checks through the open handle that it is a plain file with one name, and only
 * then writes.
 */
#include "platform/unlinked_append.h"

#include "platform/closing_file.h"

namespace kova::platform {

SysResult<UnlinkedAppend> append_to_unlinked_file(FileSystem& files, const std::string& path,
                                                  std::span<const char> bytes) {
  auto file = files.open_append_no_follow(path);
  if (!file) return std::unexpected(file.error());
  const ClosingFile closing{files, *file};
  auto entry = files.handle_metadata(*file);
  if (!entry) return std::unexpected(entry.error());
  // The metadata comes from the handle being written to, so renaming or replacing the entry at the
  // path cannot change which file was checked.
  if (entry->reparse_point || entry->link_count > 1) return UnlinkedAppend::refused_link;
  auto written = files.write(*file, bytes);
  if (!written) return std::unexpected(written.error());
  if (*written != bytes.size()) return sys_fail(win32::kWriteFault);
  return UnlinkedAppend::appended;
}

}  // namespace kova::platform
