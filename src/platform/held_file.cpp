/*
 * Opens a file that others may meanwhile only read, and closes it at release() or on destruction,
 * whichever comes first.
 */
#include "platform/held_file.h"

#include "platform/sys_error.h"

namespace kova::platform {

Result<HeldFile> HeldFile::open(FileSystem& files, const std::string& path) {
  auto handle = files.open_read_shared(path);
  if (!handle) return fail(os_error_text(handle.error()));
  return HeldFile(files, *handle);
}

void HeldFile::release() {
  if (!handle_.valid()) return;
  (void)files_->close(handle_);
  handle_ = {};
}

}  // namespace kova::platform
