/*
 * Translates errno values to Win32 codes with one switch and wraps the result as a SysError.
 */
#include "platform/posix/errno_map.h"

#include <cerrno>

namespace kova::platform::posix {

std::uint32_t win32_code_for_errno(int err) {
  switch (err) {
    case ENOENT: return win32::kFileNotFound;
    case ENOTDIR: return win32::kPathNotFound;
    // Several errnos share one code, so the original errno cannot be recovered from the result.
    case EACCES:
    case EPERM:
    case EROFS: return win32::kAccessDenied;
    case EISDIR: return win32::kAccessDenied;
    case EEXIST: return win32::kFileExists;
    case ENOTEMPTY: return win32::kDirNotEmpty;
    case ENOSPC: return win32::kDiskFull;
    case ENAMETOOLONG: return win32::kFilenameExcedRange;
    case EBADF: return win32::kInvalidHandle;
    case EINVAL: return win32::kInvalidParameter;
    case ENOMEM: return win32::kNotEnoughMemory;
    case EPIPE: return win32::kBrokenPipe;
    case EBUSY: return win32::kSharingViolation;
    case ETIMEDOUT: return win32::kTimeout;
    case EIO: return win32::kWriteFault;
    // An errno without a case, such as ESRCH or ECHILD, ends up here.
    default: return win32::kInvalidFunction;
  }
}

// Takes the value as an argument instead of reading errno, so codes returned directly, as
// posix_spawn does, work too.
SysError errno_error(int err) { return sys_error(win32_code_for_errno(err)); }

}  // namespace kova::platform::posix
