#include "engine/owned_paths.h"

namespace kova::audio {

using platform::SysResult;

SysResult<platform::FileHandle> open_owned_path(platform::FileSystem& files, const CheckedPath& path,
                                                platform::FileRights access, platform::FileRights share,
                                                platform::Disposition disposition) {
  return files.open_file(path.text(), access, share, disposition);
}

SysResult<void> write_all(platform::FileSystem& files, platform::FileHandle file, std::span<const char> bytes) {
  while (!bytes.empty()) {
    auto written = files.write(file, bytes);
    if (!written) return std::unexpected(written.error());
    if (*written == 0) return platform::sys_fail(platform::win32::kWriteFault);
    bytes = bytes.subspan(*written);
  }
  return {};
}

SysResult<void> write_owned_path(platform::FileSystem& files, const CheckedPath& path, std::span<const char> bytes) {
  auto file = files.open_file(path.text(), platform::FileRights{.write = true},
                              platform::FileRights{.read = true, .write = true, .remove = true},
                              platform::Disposition::create_always);
  if (!file) return std::unexpected(file.error());
  auto written = write_all(files, *file, bytes);
  auto closed = files.close(*file);
  if (!written) return written;
  return closed;
}

SysResult<void> write_owned_bytes(platform::FileSystem& files, const CheckedPath& path, std::string bytes) {
  return write_owned_path(files, path, bytes);
}

SysResult<void> rename_owned_paths(platform::FileSystem& files, const CheckedPath& from, const CheckedPath& to) {
  return files.rename(from.text(), to.text(), /*replace=*/true);
}

SysResult<void> move_owned_path_to_new(platform::FileSystem& files, const CheckedPath& from, const CheckedPath& to) {
  return files.rename(from.text(), to.text(), /*replace=*/false);
}

SysResult<void> delete_owned_path(platform::FileSystem& files, const CheckedPath& path) {
  return files.delete_file(path.text());
}

}  // namespace kova::audio
