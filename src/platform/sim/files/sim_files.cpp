#include "platform/sim/files/sim_files.h"

#include <algorithm>

namespace kova::platform::sim {

std::string host_path_of(std::string_view machine_root, std::string_view path) {
  // The extended-length form ("\\?\C:\..."), as final paths come back, names the
  // same file.
  if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
  const bool on_drive = path.size() >= 2 && (path[0] == 'C' || path[0] == 'c') && path[1] == ':' &&
                        (path.size() == 2 || path[2] == '\\' || path[2] == '/');
  if (!on_drive) return std::string(path);
  std::string out(machine_root);
  for (char c : path.substr(2)) out.push_back(c == '\\' ? '/' : c);
  return out;
}

#define KOVA_SIM_FAULT(op)                                      \
  if (auto code = faults_.check(op)) return sys_fail(*code)

SysResult<FileHandle> SimFileSystem::create_new(const std::string& path) {
  KOVA_SIM_FAULT("CreateFileW");
  return real_.create_new(host(path));
}

SysResult<std::size_t> SimFileSystem::write(FileHandle file, std::span<const char> bytes) {
  KOVA_SIM_FAULT("WriteFile");
  if (auto limit = faults_.take_short_write()) bytes = bytes.first(std::min(*limit, bytes.size()));
  return real_.write(file, bytes);
}

SysResult<void> SimFileSystem::flush(FileHandle file) {
  KOVA_SIM_FAULT("FlushFileBuffers");
  return real_.flush(file);
}

SysResult<void> SimFileSystem::close(FileHandle file) {
  auto closed = real_.close(file);
  KOVA_SIM_FAULT("CloseHandle");
  return closed;
}

SysResult<void> SimFileSystem::replace_file(const std::string& from, const std::string& to) {
  KOVA_SIM_FAULT("MoveFileExW");
  return real_.replace_file(host(from), host(to));
}

SysResult<void> SimFileSystem::copy_file(const std::string& from, const std::string& to) {
  KOVA_SIM_FAULT("CopyFileW");
  return real_.copy_file(host(from), host(to));
}

SysResult<std::string> SimFileSystem::read_file(const std::string& path) {
  KOVA_SIM_FAULT("ReadFile");
  auto content = real_.read_file(host(path));
  if (content) {
    if (auto alter = faults_.take_read_alteration()) return (*alter)(std::move(*content));
  }
  return content;
}

SysResult<void> SimFileSystem::delete_file(const std::string& path) {
  KOVA_SIM_FAULT("DeleteFileW");
  return real_.delete_file(host(path));
}

SysResult<void> SimFileSystem::create_directory(const std::string& path) {
  KOVA_SIM_FAULT("CreateDirectoryW");
  return real_.create_directory(host(path));
}

SysResult<void> SimFileSystem::remove_directory(const std::string& path) {
  KOVA_SIM_FAULT("RemoveDirectoryW");
  return real_.remove_directory(host(path));
}

SysResult<FileMetadata> SimFileSystem::metadata(const std::string& path) {
  KOVA_SIM_FAULT("GetFileAttributesExW");
  return real_.metadata(host(path));
}

// The machine's files are host files under its root, so the host resolves them; a
// path the machine holds no file for (a Win32 drive path) fails with kFileNotFound.
SysResult<std::string> SimFileSystem::final_path(const std::string& path) {
  KOVA_SIM_FAULT("GetFinalPathNameByHandleW");
  auto resolved = real_.final_path(host(path));
  if (!resolved || root_.empty()) return resolved;
  // What lies on the machine's drive is named as Windows names it: "\\?\C:\...".
  auto drive = real_.final_path(root_);
  if (!drive) return resolved;
  if (*resolved != *drive && !resolved->starts_with(*drive + "/")) return resolved;
  std::string rest = resolved->substr(drive->size());
  if (rest.empty()) rest = "/";
  std::string out = "\\\\?\\" + std::string(kSystemDrive);
  for (char c : rest) out.push_back(c == '/' ? '\\' : c);
  return out;
}

SysResult<FileMetadata> SimFileSystem::link_metadata(const std::string& path) {
  KOVA_SIM_FAULT("GetFileAttributesExW");
  return real_.link_metadata(host(path));
}

SysResult<void> SimFileSystem::append_once(const std::string& path, std::span<const char> bytes) {
  KOVA_SIM_FAULT("CreateFileW");
  return real_.append_once(host(path), bytes);
}

SysResult<void> SimFileSystem::write_whole(const std::string& path, std::span<const char> bytes) {
  KOVA_SIM_FAULT("CreateFileW");
  return real_.write_whole(host(path), bytes);
}

SysResult<FileHandle> SimFileSystem::open_read_shared(const std::string& path) {
  KOVA_SIM_FAULT("CreateFileW");
  return real_.open_read_shared(host(path));
}

SysResult<std::size_t> SimFileSystem::read(FileHandle file, std::span<char> bytes) {
  KOVA_SIM_FAULT("ReadFile");
  return real_.read(file, bytes);
}

SysResult<FileMetadata> SimFileSystem::handle_metadata(FileHandle file) {
  KOVA_SIM_FAULT("GetFileInformationByHandle");
  return real_.handle_metadata(file);
}

#undef KOVA_SIM_FAULT

}  // namespace kova::platform::sim
