// Calls relative to a held folder: each entry is opened with NtOpenFile or
// NtCreateFile with the folder as RootDirectory, so no path is resolved again by name;
// renames and removals go through the entry's own handle (FileRenameInformation with
// the folder as RootDirectory, FILE_DISPOSITION_INFO).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/native_file_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_files.h"

namespace kova::platform::win32 {
namespace {

// NtCreateFile's dispositions and options, and OBJECT_ATTRIBUTES' case rule.
constexpr ULONG kOpenExisting = 1, kCreate = 2, kOpenIf = 3, kOverwriteIf = 5;
constexpr ULONG kDirectoryFile = 0x1, kSynchronousIo = 0x20, kNonDirectoryFile = 0x40, kForBackup = 0x4000,
                kOpenReparsePoint = 0x200000;
constexpr ULONG kCaseInsensitive = 0x40;
constexpr LONG kStatusObjectNameCollision = static_cast<LONG>(0xC0000035);

using NtCreateFileCall = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                      ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtOpenFileCall = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
using StatusToErrorCall = ULONG(NTAPI*)(LONG);
using NtSetInformationFileCall = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
// FILE_INFORMATION_CLASS: FileRenameInformation, whose record FILE_RENAME_INFO mirrors.
constexpr ULONG kFileRenameInformation = 10;

void* ntdll_entry(const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name));
}

// What a call answers when this Windows lacks the ntdll entry it needs: the system's
// own failure for a missing procedure, naming the entry.
SysError missing_entry(const char* name) {
  SysError error = sys_error(ERROR_PROC_NOT_FOUND);
  error.message += "（ntdll.dll!" + std::string(name) + "）";
  return error;
}

SysError status_error(LONG status) {
  static const auto to_error = reinterpret_cast<StatusToErrorCall>(ntdll_entry("RtlNtStatusToDosError"));
  if (!to_error) return missing_entry("RtlNtStatusToDosError");
  return sys_error(to_error(status));
}

// The entry `name` of `folder` opened by the native calls: `create` with a
// disposition, else opened as it is.
SysResult<HANDLE> open_relative(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG share,
                                ULONG options, std::optional<ULONG> create = std::nullopt,
                                PSECURITY_DESCRIPTOR security = nullptr) {
  if (!is_single_name(name)) return sys_fail(kInvalidName);
  static const auto nt_create = reinterpret_cast<NtCreateFileCall>(ntdll_entry("NtCreateFile"));
  static const auto nt_open = reinterpret_cast<NtOpenFileCall>(ntdll_entry("NtOpenFile"));
  if (!nt_create) return std::unexpected(missing_entry("NtCreateFile"));
  if (!nt_open) return std::unexpected(missing_entry("NtOpenFile"));
  std::wstring wide_name = wide(name);
  UNICODE_STRING object_name;
  object_name.Buffer = wide_name.data();
  object_name.Length = static_cast<USHORT>(wide_name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = folder;
  attributes.ObjectName = &object_name;
  attributes.Attributes = kCaseInsensitive;
  attributes.SecurityDescriptor = security;
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const ACCESS_MASK asked = access | SYNCHRONIZE;
  const ULONG with = options | kSynchronousIo | kOpenReparsePoint;
  const LONG status = create ? nt_create(&handle, asked, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                         *create, with, nullptr, 0)
                             : nt_open(&handle, asked, &attributes, &io, share, with);
  if (status < 0) {
    // CreateFileW's own answer for a name that is taken.
    if (status == kStatusObjectNameCollision) return sys_fail(kFileExists);
    return std::unexpected(status_error(status));
  }
  return handle;
}

constexpr ULONG kShareEveryone = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ULONG kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

SysResult<FileAttributes> tag_info(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return last_fail();
  FileAttributes out;
  out.attributes = info.FileAttributes;
  out.reparse_tag = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.ReparseTag : 0;
  return out;
}

ULONG native_disposition(Disposition d) {
  switch (d) {
    case Disposition::create_new: return kCreate;
    case Disposition::open_existing: return kOpenExisting;
    case Disposition::open_always: return kOpenIf;
    case Disposition::create_always: return kOverwriteIf;
  }
  return kOpenExisting;
}

// Owned by the administrators; a protected list (nothing inherited from the folder
// above) that every file and folder made in it inherits: full control for SYSTEM and
// the administrators, reading and traversing for the users.
constexpr const wchar_t* kProtectedFolderSddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// Every right that writes, renames, deletes or changes the list itself.
constexpr ACCESS_MASK kWritingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                       FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                       GENERIC_ALL;

bool administrators_or_system(PSID sid) {
  return sid && (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid));
}

// The folder's owner and list, read back through its handle: nobody but the
// administrators and SYSTEM may write there or change the list.
bool only_administrators_write(HANDLE folder) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                      nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  bool only = dacl && GetSecurityDescriptorControl(descriptor, &control, &revision) &&
              (control & SE_DACL_PROTECTED) && administrators_or_system(owner);
  for (DWORD i = 0; only && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      only = false;
      break;
    }
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    only = header->AceType == ACCESS_ALLOWED_ACE_TYPE &&
           ((allowed->Mask & kWritingRights) == 0 ||
            administrators_or_system(reinterpret_cast<PSID>(const_cast<DWORD*>(&allowed->SidStart))));
  }
  LocalFree(descriptor);
  return only;
}

}  // namespace

SysResult<FileHandle> Win32FileSystem::hold_folder(const std::string& path) {
  HANDLE handle = CreateFileW(file_api_path(path).c_str(), kFolderAccess | SYNCHRONIZE, kFolderShare, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_fail();
  return file_of(handle);
}

SysResult<FileHandle> Win32FileSystem::hold_folder_at(FileHandle parent, const std::string& name) {
  auto handle = open_relative(handle_of(parent), name, kFolderAccess, kFolderShare, kDirectoryFile | kForBackup);
  if (!handle) return std::unexpected(handle.error());
  return file_of(*handle);
}

SysResult<FileAttributes> Win32FileSystem::handle_attributes(FileHandle file) { return tag_info(handle_of(file)); }

SysResult<FileAttributes> Win32FileSystem::attributes_at(FileHandle folder, const std::string& name) {
  auto handle = open_relative(handle_of(folder), name, FILE_READ_ATTRIBUTES, kShareEveryone, kForBackup);
  if (!handle) return std::unexpected(handle.error());
  auto attributes = tag_info(*handle);
  CloseHandle(*handle);
  return attributes;
}

SysResult<FileHandle> Win32FileSystem::open_file_at(FileHandle folder, const std::string& name, FileRights access,
                                                    FileRights share, Disposition disposition) {
  const ACCESS_MASK asked = FILE_READ_ATTRIBUTES | (access.read ? GENERIC_READ : 0) |
                            (access.write ? GENERIC_WRITE : 0) | (access.remove ? DELETE : 0);
  const ULONG shared = (share.read ? FILE_SHARE_READ : 0) | (share.write ? FILE_SHARE_WRITE : 0) |
                       (share.remove ? FILE_SHARE_DELETE : 0);
  auto handle = open_relative(handle_of(folder), name, asked, shared, kNonDirectoryFile, native_disposition(disposition));
  if (!handle) {
    // A folder at the name is refused as CreateFileW refuses it.
    if (handle.error().code == kDirectory) return sys_fail(kAccessDenied);
    return std::unexpected(handle.error());
  }
  return file_of(*handle);
}

SysResult<void> Win32FileSystem::rename_at(FileHandle folder, const std::string& from, const std::string& to,
                                           bool replace) {
  if (!is_single_name(to)) return sys_fail(kInvalidName);
  // The native call takes the name as it is, relative to RootDirectory; the Win32 one
  // may turn a bare name into a full path first.
  static const auto nt_set = reinterpret_cast<NtSetInformationFileCall>(ntdll_entry("NtSetInformationFile"));
  if (!nt_set) return std::unexpected(missing_entry("NtSetInformationFile"));
  // Windows flushes only through a handle that may write: the rename is written
  // through by flushing the entry it moved.
  auto entry = open_relative(handle_of(folder), from, DELETE | FILE_WRITE_DATA, kShareEveryone, kForBackup);
  if (!entry) return std::unexpected(entry.error());
  const std::wstring target = wide(to);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + (target.size() + 1) * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = handle_of(folder);
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->FileName);
  info->FileName[target.size()] = L'\0';
  // Windows flushes no folder's handle (FlushFileBuffers refuses one): a folder's new
  // name is kept by the file system's own journal.
  const auto kind = tag_info(*entry);
  const bool folder_entry = kind && kind->is_directory();
  IO_STATUS_BLOCK io{};
  const LONG status = nt_set(*entry, &io, info, static_cast<ULONG>(buffer.size()), kFileRenameInformation);
  const BOOL flushed = status >= 0 && (folder_entry || FlushFileBuffers(*entry));
  const SysError flush_failure = status >= 0 && !flushed ? last_error() : SysError{};
  CloseHandle(*entry);
  if (status < 0) {
    if (status == kStatusObjectNameCollision) return sys_fail(kAlreadyExists);
    return std::unexpected(status_error(status));
  }
  if (!flushed) return std::unexpected(flush_failure);
  return {};
}

SysResult<void> Win32FileSystem::create_directory_at(FileHandle folder, const std::string& name) {
  auto made = open_relative(handle_of(folder), name, FILE_LIST_DIRECTORY, kShareEveryone, kDirectoryFile | kForBackup,
                            kCreate);
  if (!made) {
    // CreateDirectoryW's answer for a name that is taken.
    if (made.error().code == kFileExists) return sys_fail(kAlreadyExists);
    return std::unexpected(made.error());
  }
  CloseHandle(*made);
  return {};
}

namespace {

// The opened entry is marked for deletion and closed: it goes as the handle closes.
SysResult<void> delete_opened(SysResult<HANDLE> entry) {
  if (!entry) return std::unexpected(entry.error());
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  const BOOL deleted = SetFileInformationByHandle(*entry, FileDispositionInfo, &disposition, sizeof disposition);
  const SysError failure = deleted ? SysError{} : last_error();
  CloseHandle(*entry);
  if (!deleted) return std::unexpected(failure);
  return {};
}

}  // namespace

SysResult<void> Win32FileSystem::delete_at(FileHandle folder, const std::string& name) {
  return delete_opened(open_relative(handle_of(folder), name, DELETE, kShareEveryone, kNonDirectoryFile));
}

SysResult<void> Win32FileSystem::remove_directory_at(FileHandle folder, const std::string& name) {
  // Neither a folder nor a file asked for: a junction and a link to a file both open
  // as themselves (the reparse point is not followed).
  return delete_opened(open_relative(handle_of(folder), name, DELETE, kShareEveryone, kForBackup));
}

SysResult<std::vector<DirectoryEntry>> Win32FileSystem::list_at(FileHandle folder) {
  std::vector<DirectoryEntry> out;
  alignas(LONGLONG) std::byte buffer[64 * 1024];
  FILE_INFO_BY_HANDLE_CLASS which = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(handle_of(folder), which, buffer, sizeof buffer)) {
      if (GetLastError() == ERROR_NO_MORE_FILES) return out;
      return last_fail();
    }
    which = FileIdBothDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..")
        out.push_back({narrow(name), (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

SysResult<FileHandle> Win32FileSystem::create_protected_folder_at(FileHandle parent, const std::string& name) {
  PSECURITY_DESCRIPTOR security = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedFolderSddl, SDDL_REVISION_1, &security, nullptr))
    return last_fail();
  // Held as hold_folder_at holds a folder, with the rights to read its list back and
  // to take it away again.
  auto made = open_relative(handle_of(parent), name, kFolderAccess | READ_CONTROL | DELETE, kFolderShare,
                            kDirectoryFile | kForBackup, kCreate, security);
  LocalFree(security);
  if (!made) {
    // CreateDirectoryW's answer for a name that is taken.
    if (made.error().code == kFileExists) return sys_fail(kAlreadyExists);
    return std::unexpected(made.error());
  }
  if (!only_administrators_write(*made)) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    (void)SetFileInformationByHandle(*made, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(*made);
    return sys_fail(ERROR_NOT_SUPPORTED);
  }
  return file_of(*made);
}

}  // namespace kova::platform::win32
