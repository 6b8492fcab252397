#include "platform/win32/win32_files.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/native_file_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One ReadFile or WriteFile call moves at most a DWORD of bytes.
constexpr std::size_t kMostPerCall = 1u << 30;

SysResult<HANDLE> open(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                       DWORD flags) {
  HANDLE handle =
      CreateFileW(file_api_path(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_fail();
  return handle;
}

// Closes the handle when the scope ends.
struct Closing {
  HANDLE handle;
  ~Closing() { CloseHandle(handle); }
};

std::uint64_t join(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

FileMetadata metadata_of(DWORD attributes, DWORD size_high, DWORD size_low,
                         const FILETIME& written) {
  FileMetadata out;
  out.is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  out.size = out.is_directory ? 0 : join(size_high, size_low);
  out.last_write_filetime = join(written.dwHighDateTime, written.dwLowDateTime);
  return out;
}

SysResult<FileMetadata> information_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return last_fail();
  FileMetadata out = metadata_of(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow,
                                 info.ftLastWriteTime);
  out.reparse_point = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  out.link_count = info.nNumberOfLinks;
  return out;
}

SysResult<std::string> final_path_of(HANDLE handle) {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle, out.data(), static_cast<DWORD>(out.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return last_fail();
    if (length < out.size()) {
      out.resize(length);
      break;
    }
    out.resize(length);
  }
  return narrow(out);
}

SysResult<void> write_all(HANDLE handle, std::span<const char> bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto part = static_cast<DWORD>(std::min(bytes.size(), kMostPerCall));
    if (!WriteFile(handle, bytes.data(), part, &written, nullptr)) return last_fail();
    bytes = bytes.subspan(written);
  }
  return {};
}

SysResult<void> done_or_fail(BOOL done) {
  if (!done) return last_fail();
  return {};
}

}  // namespace

SysResult<FileHandle> Win32FileSystem::create_new(const std::string& path) {
  auto handle =
      open(path, GENERIC_WRITE, kShareAll, CREATE_NEW,
           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!handle) return std::unexpected(handle.error());
  return file_of(*handle);
}

SysResult<std::size_t> Win32FileSystem::write(FileHandle file, std::span<const char> bytes) {
  DWORD written = 0;
  if (!WriteFile(handle_of(file), bytes.data(),
                 static_cast<DWORD>(std::min(bytes.size(), kMostPerCall)), &written, nullptr))
    return last_fail();
  return written;
}

SysResult<void> Win32FileSystem::flush(FileHandle file) {
  return done_or_fail(FlushFileBuffers(handle_of(file)));
}

SysResult<void> Win32FileSystem::close(FileHandle file) {
  return done_or_fail(CloseHandle(handle_of(file)));
}

SysResult<void> Win32FileSystem::replace_file(const std::string& from, const std::string& to) {
  return done_or_fail(MoveFileExW(file_api_path(from).c_str(), file_api_path(to).c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

SysResult<void> Win32FileSystem::copy_file(const std::string& from, const std::string& to) {
  return done_or_fail(CopyFileW(file_api_path(from).c_str(), file_api_path(to).c_str(), FALSE));
}

SysResult<std::string> Win32FileSystem::read_file(const std::string& path) {
  auto handle = open(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (!handle) return std::unexpected(handle.error());
  Closing closing{*handle};
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(*handle, buffer, sizeof buffer, &read, nullptr)) return last_fail();
    if (read == 0) return out;
    out.append(buffer, read);
  }
}

SysResult<void> Win32FileSystem::delete_file(const std::string& path) {
  return done_or_fail(DeleteFileW(file_api_path(path).c_str()));
}

SysResult<void> Win32FileSystem::create_directory(const std::string& path) {
  return done_or_fail(CreateDirectoryW(file_api_path(path).c_str(), nullptr));
}

SysResult<FileMetadata> Win32FileSystem::metadata(const std::string& path) {
  // Backup semantics open folders too; the link is followed to what it names.
  auto handle = open(path, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!handle) return std::unexpected(handle.error());
  Closing closing{*handle};
  return information_of(*handle);
}

SysResult<FileMetadata> Win32FileSystem::link_metadata(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(file_api_path(path).c_str(), GetFileExInfoStandard, &data))
    return last_fail();
  FileMetadata out = metadata_of(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                                 data.ftLastWriteTime);
  out.is_symlink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return out;
}

SysResult<void> Win32FileSystem::remove_directory(const std::string& path) {
  return done_or_fail(RemoveDirectoryW(file_api_path(path).c_str()));
}

SysResult<void> Win32FileSystem::append_once(const std::string& path, std::span<const char> bytes) {
  // Append-only access: the system places every write at the end, whoever else appends.
  auto handle = open(path, FILE_APPEND_DATA, kShareAll, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!handle) return std::unexpected(handle.error());
  Closing closing{*handle};
  DWORD written = 0;
  if (!WriteFile(*handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
    return last_fail();
  if (written != bytes.size()) return sys_fail(ERROR_WRITE_FAULT);
  return {};
}

SysResult<void> Win32FileSystem::write_whole(const std::string& path, std::span<const char> bytes) {
  auto handle = open(path, GENERIC_WRITE, kShareAll, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!handle) return std::unexpected(handle.error());
  Closing closing{*handle};
  return write_all(*handle, bytes);
}

SysResult<std::string> Win32FileSystem::final_path(const std::string& path) {
  auto handle = open(path, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!handle) return std::unexpected(handle.error());
  Closing closing{*handle};
  return final_path_of(*handle);
}

SysResult<std::string> Win32FileSystem::handle_final_path(FileHandle file) { return final_path_of(handle_of(file)); }

SysResult<FileHandle> Win32FileSystem::open_append_no_follow(const std::string& path) {
  // Append-only access on the entry itself, a reparse point not followed.
  auto handle = open(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, kShareAll, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!handle) return std::unexpected(handle.error());
  return file_of(*handle);
}

SysResult<FileHandle> Win32FileSystem::create_new_temporary(const std::string& path) {
  auto handle = open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!handle) return std::unexpected(handle.error());
  return file_of(*handle);
}

SysResult<void> Win32FileSystem::set_attributes_normal(const std::string& path) {
  return done_or_fail(SetFileAttributesW(file_api_path(path).c_str(), FILE_ATTRIBUTE_NORMAL));
}

SysResult<FileHandle> Win32FileSystem::open_read_shared(const std::string& path) {
  auto handle = open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (!handle) return std::unexpected(handle.error());
  return file_of(*handle);
}

SysResult<std::size_t> Win32FileSystem::read(FileHandle file, std::span<char> bytes) {
  DWORD read = 0;
  if (!ReadFile(handle_of(file), bytes.data(),
                static_cast<DWORD>(std::min(bytes.size(), kMostPerCall)), &read, nullptr))
    return last_fail();
  return read;
}

SysResult<FileMetadata> Win32FileSystem::handle_metadata(FileHandle file) {
  return information_of(handle_of(file));
}

}  // namespace kova::platform::win32
