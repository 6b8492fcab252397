#pragma once
// System failures as the platform reports them: a Win32 error code (or an HRESULT /
// NTSTATUS where the interface speaks those) plus the system's message text, and the
// two ways the rest of the system prints them.
#include <cstdint>
#include <expected>
#include <string>

namespace kova::platform {

namespace win32 {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kInvalidFunction = 1;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kInvalidData = 13;
inline constexpr std::uint32_t kWriteProtect = 19;
inline constexpr std::uint32_t kNotSameDevice = 17;
inline constexpr std::uint32_t kNoMoreFiles = 18;
inline constexpr std::uint32_t kNotReady = 21;
inline constexpr std::uint32_t kWriteFault = 29;
inline constexpr std::uint32_t kGenFailure = 31;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kLockViolation = 33;
inline constexpr std::uint32_t kHandleEof = 38;
inline constexpr std::uint32_t kNegativeSeek = 131;
inline constexpr std::uint32_t kNotSupported = 50;
inline constexpr std::uint32_t kBadNetPath = 53;
inline constexpr std::uint32_t kFileExists = 80;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kBrokenPipe = 109;
inline constexpr std::uint32_t kDiskFull = 112;
inline constexpr std::uint32_t kInsufficientBuffer = 122;
inline constexpr std::uint32_t kInvalidName = 123;
inline constexpr std::uint32_t kModNotFound = 126;
inline constexpr std::uint32_t kProcNotFound = 127;
inline constexpr std::uint32_t kBadExeFormat = 193;
inline constexpr std::uint32_t kDirNotEmpty = 145;
inline constexpr std::uint32_t kAlreadyExists = 183;
inline constexpr std::uint32_t kFilenameExcedRange = 206;
inline constexpr std::uint32_t kBadFileType = 222;
inline constexpr std::uint32_t kMoreData = 234;
inline constexpr std::uint32_t kNoMoreItems = 259;
inline constexpr std::uint32_t kDirectory = 267;
inline constexpr std::uint32_t kKeyDeleted = 1018;
inline constexpr std::uint32_t kPartialCopy = 299;
inline constexpr std::uint32_t kNotAllAssigned = 1300;
inline constexpr std::uint32_t kNoSuchPrivilege = 1313;
inline constexpr std::uint32_t kInvalidWindowHandle = 1400;
inline constexpr std::uint32_t kResourceTypeNotFound = 1813;
inline constexpr std::uint32_t kResourceNameNotFound = 1814;
inline constexpr std::uint32_t kTimeout = 1460;
}  // namespace win32

struct SysError {
  std::uint32_t code = 0;
  // The system's message for `code` with trailing white space removed; empty when
  // the system has none.
  std::string message;

  bool operator==(const SysError&) const = default;
};

// "Not found" in both of its Win32 forms: no such file (2) or no such path (3).
inline bool is_not_found(std::uint32_t code) {
  return code == win32::kFileNotFound || code == win32::kPathNotFound;
}
inline bool is_not_found(const SysError& error) { return is_not_found(error.code); }

template <class T = void>
using SysResult = std::expected<T, SysError>;

// The message the system gives for a Win32 code, empty when it has none.
std::string win32_message(std::uint32_t code);

// A SysError for a Win32 code, with the system's message.
SysError sys_error(std::uint32_t code);
inline std::unexpected<SysError> sys_fail(std::uint32_t code) {
  return std::unexpected<SysError>(sys_error(code));
}

// "<message> (os error N)": how a failed file or folder operation reads.
std::string os_error_text(const SysError& error);

// HRESULT_FROM_WIN32: a positive code keeps its low 16 bits and gets facility 7 and
// the failure bit; zero and negative values are taken as they are.
std::uint32_t hresult_from_win32(std::int32_t code);

// "<message> (0xXXXXXXXX)", or the code alone when the system has no message.
std::string hresult_text(std::uint32_t hresult, const std::string& message);

// The HRESULT form of a Win32 failure: hresult_text(hresult_from_win32(code), message).
std::string win32_hresult_text(const SysError& error);

}  // namespace kova::platform
