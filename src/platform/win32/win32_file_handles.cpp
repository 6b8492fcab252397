// Handles with chosen access and sharing, moves, attribute reads that stop at a
// reparse point and the caller's free space.
#include <windows.h>

#include "platform/win32/native_file_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_files.h"

namespace kova::platform::win32 {
namespace {

DWORD access_bits(FileRights access) {
  return (access.read ? GENERIC_READ : 0) | (access.write ? GENERIC_WRITE : 0) | (access.remove ? DELETE : 0);
}

DWORD share_bits(FileRights share) {
  return (share.read ? FILE_SHARE_READ : 0) | (share.write ? FILE_SHARE_WRITE : 0) |
         (share.remove ? FILE_SHARE_DELETE : 0);
}

DWORD disposition_of(Disposition d) {
  switch (d) {
    case Disposition::create_new: return CREATE_NEW;
    case Disposition::open_existing: return OPEN_EXISTING;
    case Disposition::open_always: return OPEN_ALWAYS;
    case Disposition::create_always: return CREATE_ALWAYS;
  }
  return OPEN_EXISTING;
}

}  // namespace

SysResult<FileHandle> Win32FileSystem::open_file(const std::string& path, FileRights access, FileRights share,
                                                 Disposition disposition) {
  HANDLE handle = CreateFileW(file_api_path(path).c_str(), access_bits(access), share_bits(share), nullptr,
                              disposition_of(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_fail();
  return file_of(handle);
}

SysResult<std::uint64_t> Win32FileSystem::seek(FileHandle file, std::int64_t offset, SeekFrom from) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER at;
  const DWORD method = from == SeekFrom::begin ? FILE_BEGIN : from == SeekFrom::current ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(handle_of(file), distance, &at, method)) return last_fail();
  return static_cast<std::uint64_t>(at.QuadPart);
}

SysResult<FileHandle> Win32FileSystem::duplicate(FileHandle file) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle_of(file), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return last_fail();
  return file_of(copy);
}

SysResult<void> Win32FileSystem::rename(const std::string& from, const std::string& to, bool replace) {
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(file_api_path(from).c_str(), file_api_path(to).c_str(), flags)) return last_fail();
  return {};
}

SysResult<void> Win32FileSystem::move_no_replace(const std::string& from, const std::string& to) {
  if (!MoveFileW(file_api_path(from).c_str(), file_api_path(to).c_str())) return last_fail();
  return {};
}

SysResult<FileAttributes> Win32FileSystem::attributes_no_follow(const std::string& path) {
  // The entry itself: opened for its attributes only, a reparse point not followed.
  HANDLE handle = CreateFileW(file_api_path(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_fail();
  FILE_ATTRIBUTE_TAG_INFO info{};
  const BOOL read = GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info);
  const SysError failure = read ? SysError{} : last_error();
  CloseHandle(handle);
  if (!read) return std::unexpected(failure);
  FileAttributes out;
  out.attributes = info.FileAttributes;
  out.reparse_tag = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.ReparseTag : 0;
  return out;
}

SysResult<std::uint64_t> Win32FileSystem::free_bytes_for_caller(const std::string& path) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(file_api_path(path).c_str(), &available, nullptr, nullptr)) return last_fail();
  return available.QuadPart;
}

}  // namespace kova::platform::win32
