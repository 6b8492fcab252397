#include "storage/presence.h"

namespace kova::storage {

namespace {

// A query's metadata; "not found" is nothing there, any other failure the error.
platform::SysResult<std::optional<platform::FileMetadata>> present_or_absent(
    platform::SysResult<platform::FileMetadata> meta) {
  if (meta) return std::optional<platform::FileMetadata>(std::move(*meta));
  if (platform::is_not_found(meta.error())) return std::optional<platform::FileMetadata>();
  return std::unexpected(meta.error());
}

}  // namespace

platform::SysResult<std::optional<platform::FileMetadata>> metadata_if_present(platform::FileSystem& files,
                                                                               const std::string& path) {
  return present_or_absent(files.metadata(path));
}

platform::SysResult<std::optional<platform::FileMetadata>> link_metadata_if_present(platform::FileSystem& files,
                                                                                    const std::string& path) {
  return present_or_absent(files.link_metadata(path));
}

platform::SysResult<bool> entry_present(platform::FileSystem& files, const std::string& path) {
  auto meta = metadata_if_present(files, path);
  if (!meta) return std::unexpected(meta.error());
  return meta->has_value();
}

platform::SysResult<bool> file_present(platform::FileSystem& files, const std::string& path) {
  auto meta = metadata_if_present(files, path);
  if (!meta) return std::unexpected(meta.error());
  return meta->has_value() && !(*meta)->is_directory;
}

platform::SysResult<std::optional<std::vector<platform::DirectoryEntry>>> list_if_present(
    platform::Directories& directories, const std::string& folder) {
  auto entries = directories.list(folder);
  if (entries) return std::optional<std::vector<platform::DirectoryEntry>>(std::move(*entries));
  if (platform::is_not_found(entries.error())) return std::optional<std::vector<platform::DirectoryEntry>>();
  return std::unexpected(entries.error());
}

platform::SysResult<std::vector<platform::DirectoryEntry>> list_or_none(platform::Directories& directories,
                                                                         const std::string& folder) {
  auto entries = list_if_present(directories, folder);
  if (!entries) return std::unexpected(entries.error());
  return std::move(*entries).value_or(std::vector<platform::DirectoryEntry>{});
}

}  // namespace kova::storage
